import { getWindow } from '../shell/core.js'

// Shows the drawing overlay over the recording. The recording goes on without it: a refusal
// (a screen that cannot show a transparent window, say) is only logged.
export async function showAnnotationOverlay() {
  try {
    const overlay = getWindow('annotation')
    await overlay.show()
    await overlay.setFocus()
  } catch (e) {
    console.error('显示标注窗口失败:', e)
  }
}
