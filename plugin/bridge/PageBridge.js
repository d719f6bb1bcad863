// The page's side of the loopback bridge: window.__JUCE__.backend over one event stream from the
// editor and one post route to it. Served first in the document, before the page's own scripts.
(() => {
  "use strict";
  const found = /^#token=([0-9a-f]{64})$/.exec(location.hash);
  if (!found) return; // no token: no bridge, and the page runs in its mock mode
  const authorization = "Bearer " + found[1];
  const maxBatchChars = 60000; // the server takes at most 65536 bytes per post
  const firstRetryMs = 100;
  const longestRetryMs = 2000;

  const listeners = new Map(); // event name -> Map(id -> handler)
  let nextListenerId = 1;
  let stream = ""; // number of this page's open stream; empty until the stream is open
  let outbox = []; // serialised "ui" messages not yet in a batch
  let unanswered = null; // {number, body}: the batch the editor has not yet confirmed
  let batchCount = 0;
  let posting = false;
  let retryTimer = 0; // set while a batch waits to be sent again
  let retryMs = firstRetryMs;
  let retired = false; // a newer page owns the editor, or the editor closed

  const emitByBackend = (name, payload) => {
    let value = payload;
    if (typeof payload === "string") {
      try {
        value = JSON.parse(payload);
      } catch (e) {
        return;
      }
    }
    const handlers = listeners.get(name);
    if (!handlers) return;
    for (const handler of Array.from(handlers.values())) {
      try {
        handler(value);
      } catch (e) {
        console.error(e);
      }
    }
  };

  const addEventListener = (name, handler) => {
    if (!listeners.has(name)) listeners.set(name, new Map());
    const id = nextListenerId++;
    listeners.get(name).set(id, handler);
    return [name, id];
  };

  const removeEventListener = (registration) => {
    if (!Array.isArray(registration)) return;
    const handlers = listeners.get(registration[0]);
    if (handlers) handlers.delete(registration[1]);
  };

  const retire = () => {
    retired = true;
    outbox = [];
    unanswered = null;
  };

  const nextBatch = () => {
    let count = 0;
    let chars = 2;
    while (count < outbox.length && (count === 0 || chars + outbox[count].length + 1 <= maxBatchChars))
      chars += outbox[count++].length + 1;
    return {number: ++batchCount, body: "[" + outbox.splice(0, count).join(",") + "]"};
  };

  // The editor was busy, or the post failed on the way (a local program may crowd the server, the
  // connection may break): the same batch goes again, later each time. The editor hands a batch on
  // once by its number, so one whose answer was lost is not acted on twice.
  const retryLater = () => {
    retryTimer = setTimeout(() => {
      retryTimer = 0;
      flush();
    }, retryMs);
    retryMs = Math.min(longestRetryMs, 2 * retryMs);
  };

  // Posts the waiting messages in order, one request at a time, so the editor sees them in the
  // order the page emitted them.
  const flush = () => {
    if (!stream || posting || retryTimer || retired) return;
    if (!unanswered) {
      if (outbox.length === 0) return;
      unanswered = nextBatch();
    }
    posting = true;
    fetch("/ui", {
      method: "POST",
      cache: "no-store",
      credentials: "omit",
      headers: {
        "Authorization": authorization,
        "Content-Type": "application/json",
        "X-Page-Stream": stream,
        "X-Page-Batch": String(unanswered.number),
      },
      body: unanswered.body,
    }).then(
      (response) => {
        posting = false;
        if (response.status === 409) {
          retire();
        } else if (response.status === 503) {
          retryLater();
        } else {
          unanswered = null;
          retryMs = firstRetryMs;
          flush();
        }
      },
      () => {
        posting = false;
        retryLater();
      });
  };

  const emitEvent = (name, payload) => {
    if (name !== "ui" || retired) return; // the editor listens to "ui" only
    let text;
    try {
      text = JSON.stringify(payload === undefined ? null : payload);
    } catch (e) {
      return;
    }
    if (text.length + 2 > maxBatchChars) return;
    outbox.push(text);
    flush();
  };

  const reloadAfter = (milliseconds) => setTimeout(() => location.reload(), milliseconds);

  // Reads the editor's events. "bridge-open" carries this page's stream number; "bridge-end" says
  // why the editor closes the stream: "reload" (start again) or "stay" (a newer page took over, or
  // the editor closed). A stream that ends without a reason dropped: the page starts again.
  const listen = async () => {
    let response;
    try {
      response = await fetch("/events", {cache: "no-store", credentials: "omit", headers: {"Authorization": authorization}});
    } catch (e) {
      reloadAfter(1000);
      return;
    }
    if (!response.ok || !response.body) {
      retire();
      return;
    }
    const reader = response.body.getReader();
    const decoder = new TextDecoder();
    let text = "";
    let endReason = "";
    try {
      for (;;) {
        const {value, done} = await reader.read();
        if (done) break;
        text += decoder.decode(value, {stream: true});
        let end;
        while ((end = text.indexOf("\n\n")) >= 0) {
          const block = text.slice(0, end);
          text = text.slice(end + 2);
          let name = "";
          const data = [];
          for (const line of block.split("\n")) {
            if (line.startsWith("event: ")) name = line.slice(7);
            else if (line.startsWith("data: ")) data.push(line.slice(6));
          }
          if (name === "bridge-open") {
            stream = data.join("");
            flush();
          } else if (name === "bridge-end") {
            endReason = data.join("");
          } else if (name !== "" && data.length > 0) {
            emitByBackend(name, data.join("\n"));
          }
        }
      }
    } catch (e) {
      // the connection broke: handled as a stream without a reason
    }
    stream = "";
    if (endReason === "stay") retire();
    else reloadAfter(endReason === "reload" ? 0 : 500);
  };

  const backend = Object.freeze({emitEvent, addEventListener, removeEventListener, emitByBackend});
  Object.defineProperty(window, "__JUCE__", {value: Object.freeze({backend}), enumerable: true});
  listen();
})();
