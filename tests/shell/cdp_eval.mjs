// Evaluates one expression in a page of the running program over the DevTools protocol and
// prints its JSON value on standard output.
//   node cdp_eval.mjs <port> <url suffix> <expression>
// The expression may be a promise; it is awaited. A thrown error exits with status 1 and its
// text on standard error. The page is the first whose URL ends with <url suffix>.
import { createRequire } from 'node:module'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const here = path.dirname(fileURLToPath(import.meta.url))
const require = createRequire(path.join(here, '..', '..', 'web', 'package.json'))
const WebSocket = require('ws')

const [port, suffix, expression] = process.argv.slice(2)

async function main() {
  const targets = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json()
  const target = targets.find((t) => t.type === 'page' && t.url.endsWith(suffix))
  if (!target) throw new Error(`no page ends with ${suffix}: ${targets.map((t) => t.url).join(', ')}`)
  const ws = new WebSocket(target.webSocketDebuggerUrl, { perMessageDeflate: false })
  await new Promise((resolve, reject) => {
    ws.once('open', resolve)
    ws.once('error', reject)
  })
  const answer = await new Promise((resolve, reject) => {
    ws.on('message', (data) => {
      const message = JSON.parse(data.toString())
      if (message.id === 1) resolve(message)
    })
    ws.once('error', reject)
    ws.send(JSON.stringify({
      id: 1,
      method: 'Runtime.evaluate',
      params: { expression, awaitPromise: true, returnByValue: true },
    }))
  })
  ws.close()
  if (answer.error) throw new Error(answer.error.message)
  const { result, exceptionDetails } = answer.result
  if (exceptionDetails) {
    const text = exceptionDetails.exception?.value ?? exceptionDetails.exception?.description ?? exceptionDetails.text
    throw new Error(typeof text === 'string' ? text : JSON.stringify(text))
  }
  process.stdout.write(JSON.stringify(result.value === undefined ? null : result.value))
}

main().catch((error) => {
  process.stderr.write(String(error && error.message ? error.message : error))
  process.exit(1)
})
