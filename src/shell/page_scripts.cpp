/*
 * Supplies the two scripts that give a page its end of the bridge. In the injected script the
 * first invoke opens the channel, and later ones share the same promise. Each request takes a
 * number and is entered in `pending` before the host is called, so its answer finds the entry,
 * which onAnswer removes as it settles the promise. addListener only fills a page-side map and
 * neither opens the channel nor registers with the host, whose PageBridge keeps its own list of
 * wanted events.
 */
#include "shell/page_scripts.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonValue>

namespace zelvio::shell {
namespace {

// Runs once per document, before the page's scripts. The channel is opened on first use, as
// qt.webChannelTransport only exists once the document's script context is ready.
constexpr const char* kBridgeScript = R"js(
(function () {
  'use strict';
  if (window.__ZELVIO_INTERNALS__) return;
  const label = __LABEL__;
  const pending = new Map();
  const listeners = new Map();
  let nextRequestId = 1;
  let bridgePromise = null;

  function onAnswer(id, ok, json) {
    const request = pending.get(id);
    if (!request) return;
    pending.delete(id);
    let value;
    try {
      value = JSON.parse(json);
    } catch (error) {
      request.reject('the host sent an answer that is not JSON');
      return;
    }
    if (ok) request.resolve(value);
    else request.reject(value);
  }

  function onEvent(event, payloadJson) {
    const handlers = listeners.get(event);
    if (!handlers) return;
    let payload = null;
    try {
      payload = JSON.parse(payloadJson);
    } catch (error) {
      return;
    }
    for (const handler of Array.from(handlers)) {
      try {
        handler({ event, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  function bridge() {
    if (!bridgePromise) {
      bridgePromise = new Promise((resolve, reject) => {
        if (typeof qt === 'undefined' || !qt.webChannelTransport || typeof QWebChannel !== 'function') {
          reject('the host bridge is not available');
          return;
        }
        new QWebChannel(qt.webChannelTransport, (channel) => {
          const host = channel.objects.zelvioBridge;
          host.answered.connect(onAnswer);
          host.emitted.connect(onEvent);
          resolve(host);
        });
      });
    }
    return bridgePromise;
  }

  function toBase64(bytes) {
    let binary = '';
    const chunk = 0x8000;
    for (let i = 0; i < bytes.length; i += chunk) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + chunk));
    }
    return btoa(binary);
  }

  function invoke(cmd, args) {
    return bridge().then((host) => new Promise((resolve, reject) => {
      const id = nextRequestId++;
      pending.set(id, { resolve, reject });
      if (args instanceof ArrayBuffer) {
        host.invokeBytes(id, String(cmd), toBase64(new Uint8Array(args)));
      } else if (ArrayBuffer.isView(args)) {
        host.invokeBytes(id, String(cmd), toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength)));
      } else {
        host.invoke(id, String(cmd), JSON.stringify(args === undefined ? {} : args));
      }
    }));
  }

  function addListener(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    return () => {
      const handlers = listeners.get(event);
      if (!handlers) return;
      handlers.delete(handler);
      if (handlers.size === 0) listeners.delete(event);
    };
  }

  Object.defineProperty(window, '__ZELVIO_INTERNALS__', {
    value: Object.freeze({ label, invoke, addListener }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)js";

}  // namespace

// The bridge script needs the QWebChannel constructor defined here by the time of its first
// invoke; without it that call is rejected with "the host bridge is not available".
Result<QString> qwebchannel_script() {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly)) {
        return Err{"Qt's qwebchannel.js resource cannot be read"};
    }
    return QString::fromUtf8(file.readAll());
}

// Builds the script for one window; the label is fixed in the text, so each window needs its own
// copy.
QString bridge_script(const QString& window_label) {
    // The label goes in as a JSON string literal, so no text of it can end the string early.
    const QString literal = QString::fromUtf8(
        QJsonDocument::fromVariant(QVariantList{window_label}).toJson(QJsonDocument::Compact));
    QString script = QString::fromUtf8(kBridgeScript);
    // A JSON document is built from a list here, so the label arrives wrapped in brackets that
    // have to go. For the label main the text is ["main"], 8 characters; mid(1, 6) leaves "main"
    // with its quotes, which makes the line read const label = "main"; in the script.
    script.replace(QStringLiteral("__LABEL__"), literal.mid(1, literal.size() - 2));
    return script;
}

}  // namespace zelvio::shell
