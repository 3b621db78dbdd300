// How the page names the server it talks to, and the spinner shown while it waits.

// "host:port", with an IPv6 address in brackets.
export function serverLabel(host, port) {
  return String(host).includes(":") ? `[${host}]:${port}` : `${host}:${port}`;
}

export function spinnerElement(doc) {
  const spinner = doc.createElement("span");
  spinner.className = "spinner";
  spinner.setAttribute("aria-hidden", "true");
  return spinner;
}
