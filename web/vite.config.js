import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

const fakeCore = fileURLToPath(new URL('./tests/support/fake-core.js', import.meta.url))

// The built folder is compressed into the executable and served under a
// content security policy that allows scripts only from the app's origin
// (plus the hashes of these very files), so the build must produce plain
// files: no inlined assets, a single stylesheet, and the on-demand modules
// as separate chunks.
export default defineConfig({
  plugins: [vue()],
  base: '/',
  publicDir: false,
  clearScreen: false,
  server: {
    port: 1421,
    strictPort: true,
  },
  build: {
    target: 'chrome102',
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        // The one stylesheet is named after the entry, like the main script.
        assetFileNames: (asset) =>
          asset.name === 'style.css' ? 'assets/index-[hash][extname]' : 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.js'],
    // The components talk to a scripted fake of the host bridge.
    alias: [{ find: /^(\.\.?\/)+(shell\/)?core\.js$/, replacement: fakeCore }],
    restoreMocks: true,
  },
})
