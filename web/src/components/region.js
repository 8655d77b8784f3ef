// Where a region drawn in the page lies on the desktop, and the crop rectangle
// the host records from it: [left, top, width, height] in the pixels of one
// monitor's image, with that monitor's id as the recording's monitor_id.
//
//   position    the window content's top-left corner on the screen, in
//               physical pixels (what the window handle's innerPosition gives)
//   scaleFactor the window's scale factor (logical to physical pixels)
//   pixelRatio  the page's devicePixelRatio (CSS to physical pixels; it also
//               carries the page zoom, so it is preferred for page lengths)
//   monitor     a MonitorInfo; its x, y, width and height are logical pixels

export const REGION_OUTSIDE_MONITORS = '录制区域不在任何显示器上'
export const REGION_PARTLY_OUTSIDE = '录制区域有一部分不在任何显示器上'
export const REGION_ACROSS_MONITORS = '录制区域跨越了多个显示器，请在一个显示器内框选'

function scaleOf(scaleFactor) {
  return Number(scaleFactor) > 0 ? Number(scaleFactor) : 1
}

function ratioOf(pixelRatio, scale) {
  return Number(pixelRatio) > 0 ? Number(pixelRatio) : scale
}

// The drawn region on the screen, in physical pixels: { left, top, right, bottom }.
function regionOnScreen(region, { position, scaleFactor, pixelRatio }) {
  const ratio = ratioOf(pixelRatio, scaleOf(scaleFactor))
  const left = Math.round(position.x + region.x * ratio)
  const top = Math.round(position.y + region.y * ratio)
  const width = Math.max(1, Math.round(region.w * ratio))
  const height = Math.max(1, Math.round(region.h * ratio))
  return { left, top, right: left + width, bottom: top + height }
}

// A monitor's rectangle on the screen, in physical pixels. The host truncates each logical
// value, so multiplied back an edge may fall short of the real one by less than the scale.
function monitorOnScreen(monitor, scale) {
  const x = monitor.x ?? 0
  const y = monitor.y ?? 0
  return {
    left: Math.round(x * scale),
    top: Math.round(y * scale),
    right: Math.round((x + (monitor.width ?? 0)) * scale),
    bottom: Math.round((y + (monitor.height ?? 0)) * scale),
  }
}

function overlaps(a, b, slack) {
  return Math.min(a.right, b.right) - Math.max(a.left, b.left) > slack &&
    Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > slack
}

function holds(monitor, rect, slack) {
  return rect.left >= monitor.left - slack && rect.top >= monitor.top - slack &&
    rect.right <= monitor.right + slack && rect.bottom <= monitor.bottom + slack
}

// The crop rectangle of `region` in the pixels of `monitor`'s image.
export function captureRegionFor(region, { position, scaleFactor, pixelRatio, monitor }) {
  const scale = scaleOf(scaleFactor)
  const rect = regionOnScreen(region, { position, scaleFactor, pixelRatio })
  const originX = Math.round((monitor?.x ?? 0) * scale)
  const originY = Math.round((monitor?.y ?? 0) * scale)
  return [rect.left - originX, rect.top - originY, rect.right - rect.left, rect.bottom - rect.top]
}

// The monitor that holds the drawn region and the region's crop rectangle on it:
// { monitorId, captureRegion }, or { error } with the reason the region cannot be recorded.
// `chosen` is the monitor picked in the view; it is kept when it holds the region (monitors
// that show the same picture hold it alike). Without a monitor list nothing can be told here:
// the chosen monitor is kept and the host's own grab has the last word.
export function placeRegion(region, { position, scaleFactor, pixelRatio, monitors, chosen }) {
  const list = Array.isArray(monitors) ? monitors : []
  const at = { position, scaleFactor, pixelRatio }
  if (list.length === 0) {
    return { monitorId: chosen, captureRegion: captureRegionFor(region, { ...at, monitor: null }) }
  }
  const scale = scaleOf(scaleFactor)
  // At scale 1 the host's logical values are its pixels; otherwise an edge is known only to
  // within the scale, and a region that far past it is still taken as inside.
  const slack = scale === 1 ? 0 : Math.ceil(scale)
  const rect = regionOnScreen(region, at)
  const places = list.map((monitor) => ({ monitor, area: monitorOnScreen(monitor, scale) }))

  const holders = places.filter(({ area }) => holds(area, rect, slack))
  if (holders.length === 0) {
    const touched = places.filter(({ area }) => overlaps(area, rect, slack)).length
    if (touched > 1) return { error: REGION_ACROSS_MONITORS }
    return { error: touched === 1 ? REGION_PARTLY_OUTSIDE : REGION_OUTSIDE_MONITORS }
  }
  const { monitor, area } = holders.find(({ monitor: m }) => m.id === chosen) ?? holders[0]
  // Within the slack the region may begin a pixel before the edge the host knows exactly:
  // it starts at the edge instead of being shifted by the host's clamp.
  let [left, top, width, height] = [rect.left - area.left, rect.top - area.top,
    rect.right - rect.left, rect.bottom - rect.top]
  if (left < 0) [left, width] = [0, width + left]
  if (top < 0) [top, height] = [0, height + top]
  return { monitorId: monitor.id, captureRegion: [left, top, width, height] }
}
