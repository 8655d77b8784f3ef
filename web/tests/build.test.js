// @vitest-environment node
// The built folder is what the program compresses and serves under its
// content security policy; check that it is the expected set of files.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, relative } from 'node:path'
import { fileURLToPath } from 'node:url'
import { build } from 'vite'

const root = fileURLToPath(new URL('..', import.meta.url))
let outDir
let files

function listFiles(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) =>
    entry.isDirectory() ? listFiles(join(dir, entry.name)) : [join(dir, entry.name)],
  )
}

const read = (name) => readFileSync(join(outDir, name))
const one = (pattern) => {
  const matches = files.filter((f) => pattern.test(f))
  expect(matches, String(pattern)).toHaveLength(1)
  return matches[0]
}

beforeAll(async () => {
  outDir = mkdtempSync(join(tmpdir(), 'zelvio-web-build-'))
  await build({ root, logLevel: 'silent', build: { outDir, emptyOutDir: true } })
  files = listFiles(outDir).map((f) => relative(outDir, f)).sort()
}, 60_000)

afterAll(() => {
  if (outDir) rmSync(outDir, { recursive: true, force: true })
})

describe('web build output', () => {
  it('is one page, one stylesheet, one main script, three on-demand modules and the icon', () => {
    expect(files).toHaveLength(7)
    one(/^index\.html$/)
    one(/^assets\/index-[\w-]{8}\.css$/)
    one(/^assets\/index-[\w-]{8}\.js$/)
    one(/^assets\/app-icon-[\w-]{8}\.png$/)
    for (const name of ['dialog', 'updater', 'process']) one(new RegExp(`^assets/${name}-[\\w-]{8}\\.js$`))
  })

  it('has an entry page without inline scripts, with the style nonce placeholder', () => {
    const html = read('index.html').toString()
    expect(html).toContain('<html lang="zh-CN">')
    expect(html).toContain('<title>Kavrel Zelvio</title>')
    expect(html).toContain('content="width=device-width, initial-scale=1.0"')
    expect(html).toContain('<div id="app"></div>')
    expect(html).toMatch(/<style nonce="__ZELVIO_STYLE_NONCE__">/)
    const scripts = html.match(/<script\b[^>]*>/g)
    expect(scripts).toHaveLength(1)
    expect(scripts[0]).toMatch(/type="module"[^>]*src="\/assets\/index-[\w-]{8}\.js"/)
    expect(html).toMatch(/<link rel="stylesheet"[^>]*href="\/assets\/index-[\w-]{8}\.css"/)
  })

  it('loads the three modules from the main script on demand, and evaluates no strings', () => {
    const main = one(/^assets\/index-[\w-]{8}\.js$/)
    const code = read(main).toString()
    for (const name of ['dialog', 'updater', 'process']) {
      const chunk = one(new RegExp(`^assets/${name}-[\\w-]{8}\\.js$`)).slice('assets/'.length)
      expect(code).toContain(`import("./${chunk}")`)
      // The module takes the request function from the main script.
      expect(read(`assets/${chunk}`).toString()).toContain(`from"./${main.slice('assets/'.length)}"`)
    }
    for (const script of files.filter((f) => f.endsWith('.js'))) {
      expect(read(script).toString()).not.toMatch(/\bnew Function\(|\beval\(/)
    }
  })

  // The stylesheet is minified and scoped, so rules are looked up by their
  // selector with the scope attribute taken off.
  it.each([
    ['.dot', 'background:#555'],
    ['.dot.recording', 'background:#ef4444'],
    ['.dot.paused', 'background:#f5b944'],
    ['.sidebar', 'width:180px'],
    ['.btn-record:hover', 'background:#dc2626'],
    ['.btn-save:hover', 'background:#06b6d4'],
    ['.hint', 'color:#678'],
    ['.region-hint', 'color:#678'],
    ['.region-overlay', 'background:#00000080'],
    ['.modal-layer', 'background:#0009'],
    ['.dialog', 'width:400px'],
    ['.toolbar', 'background:#0e2036f2'],
  ])('styles %s with %s', (selector, declaration) => {
    const css = read(one(/^assets\/index-[\w-]{8}\.css$/)).toString()
    const bodies = css
      .split('}')
      .map((rule) => rule.split('{'))
      .filter(([selectors]) =>
        selectors.replace(/\[data-v-\w+\]/g, '').split(',').map((s) => s.trim()).includes(selector),
      )
      .map(([, body]) => body)
    expect(bodies.length, selector).toBeGreaterThan(0)
    expect(bodies.join(';').split(';')).toContain(declaration)
  })

  it('ships the icon as a 512 by 512 PNG, 8-bit RGB', () => {
    const png = read(one(/^assets\/app-icon-[\w-]{8}\.png$/))
    expect(png.subarray(1, 4).toString()).toBe('PNG')
    expect(png.subarray(12, 16).toString()).toBe('IHDR')
    expect([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]]).toEqual([512, 512, 8, 2])
  })
})
