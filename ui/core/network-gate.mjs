// Whether the page may start: the web view's own network state first; when
// it says offline (WebKit counts only a route to the internet, and learns of
// a new one seconds late), the back end looks at the machine as it is now and
// tries the server used last. A server on the LAN or on loopback lets the
// user in without any route out; only a machine with no network at all, and
// no server to reach, gets the offline screen.

export const LAST_SERVER_KEY = "orvane-last-server";

// Remembers the server a connection check reached, for the next start.
export function rememberServer(storage, host, port) {
  try {
    storage().setItem(LAST_SERVER_KEY, JSON.stringify({ host: String(host), port: Number(port) }));
  } catch (_) {
    // Storage unavailable: the next offline start asks about no server.
  }
}

function lastServer(storage) {
  try {
    const saved = JSON.parse(storage().getItem(LAST_SERVER_KEY) || "null");
    if (saved && typeof saved.host === "string" && saved.host && Number.isInteger(saved.port)) return saved;
  } catch (_) {
    // Unreadable: as if none was saved.
  }
  return null;
}

// Resolves true when the page may start. `onLine` is the web view's word,
// `bridge` the window's bridge object (undefined outside the app: then only
// the web view's word counts).
export async function networkAllowsStart({ onLine, bridge, storage }) {
  if (onLine !== false) return true;
  if (!bridge) return false;
  const server = lastServer(storage);
  try {
    const state = await bridge.invoke("network_status", server ? { host: server.host, port: server.port } : {});
    return Boolean(state && (state.has_network === true || state.server_reachable === true));
  } catch (_) {
    return false; // a back end that cannot tell: the specified offline screen
  }
}
