function pad2(n) {
  return String(n).padStart(2, '0')
}

// Minutes and seconds, each at least two digits; minutes are not wrapped
// into hours (3725 s is "62:05").
export function formatElapsed(totalSecs) {
  const secs = Math.max(0, Math.floor(Number(totalSecs) || 0))
  return `${pad2(Math.floor(secs / 60))}:${pad2(secs % 60)}`
}

// The local time of day as "HH:MM" on the 24-hour clock, the form of the
// schedule's time fields.
export function minuteOfDay(date) {
  return `${pad2(date.getHours())}:${pad2(date.getMinutes())}`
}
