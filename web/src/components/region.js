// Maps a region drawn in the page (CSS pixels, relative to the window's
// content) to the crop rectangle the host expects: [left, top, width, height]
// in the pixels of the chosen monitor's image.
//
//   position    the window content's top-left corner on the screen, in
//               physical pixels (what the window handle's innerPosition gives)
//   scaleFactor the window's scale factor (logical to physical pixels)
//   pixelRatio  the page's devicePixelRatio (CSS to physical pixels; it also
//               carries the page zoom, so it is preferred for page lengths)
//   monitor     the chosen MonitorInfo; its x/y are logical pixels
export function captureRegionFor(region, { position, scaleFactor, pixelRatio, monitor }) {
  const scale = Number(scaleFactor) > 0 ? Number(scaleFactor) : 1
  const ratio = Number(pixelRatio) > 0 ? Number(pixelRatio) : scale
  const originX = Math.round((monitor?.x ?? 0) * scale)
  const originY = Math.round((monitor?.y ?? 0) * scale)
  const left = Math.round(position.x + region.x * ratio) - originX
  const top = Math.round(position.y + region.y * ratio) - originY
  const width = Math.max(1, Math.round(region.w * ratio))
  const height = Math.max(1, Math.round(region.h * ratio))
  return [left, top, width, height]
}
