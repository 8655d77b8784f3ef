import { minuteOfDay } from './time.js'

// The daily start and stop times. The times are read afresh at every check, so an edit
// applies at once; the timer runs only while a time is set. Ticks come every second but the
// checks run on the first tick of each new minute only, so an action is not repeated within
// its minute, also when a tick's action outlasts the next ticks.
//
//   times()        { start, stop }, each "HH:MM" or empty
//   isRecording()  whether a recording runs now
//   start(), stop() the actions; awaited
export function createSchedule({ times, isRecording, start, stop }) {
  let timer = null
  let lastMinute = ''

  async function tick() {
    const minute = minuteOfDay(new Date())
    if (minute === lastMinute) return
    lastMinute = minute
    const { start: startAt, stop: stopAt } = times()
    if (startAt && minute === startAt && !isRecording()) {
      console.log('计划录制触发:', startAt)
      await start()
    }
    if (stopAt && minute === stopAt && isRecording()) {
      console.log('计划停止触发:', stopAt)
      await stop()
    }
  }

  function end() {
    if (timer !== null) {
      clearInterval(timer)
      timer = null
    }
  }

  // Starts the timer when a time is set and ends it when none is.
  function follow() {
    const { start: startAt, stop: stopAt } = times()
    if (!startAt && !stopAt) {
      end()
    } else if (timer === null) {
      timer = setInterval(tick, 1000)
    }
  }

  return { follow, end }
}
