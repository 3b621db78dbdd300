// Where the upload goes, and the request sent to the back end, both from the
// wizard's state `config`.

// Base path and sub-path joined as they are, runs of "/" made one, and a
// leading "/" guaranteed; nothing else is changed.
export function getFullRemotePath(config) {
  let path = `${config.ftp.basePath}${config.remotePath}`.replace(/\/+/g, "/");
  if (!path.startsWith("/")) path = "/" + path;
  return path;
}

// The UploadConfig of the wizard's data. A password kept in the system's
// secret store is named by its profile's id and read by the back end: it
// never crosses the bridge.
export function getUploadConfig(config) {
  const request = {
    host: config.ftp.host,
    username: config.ftp.username,
    password: config.ftp.password,
    port: config.ftp.port,
    protocol: config.ftp.protocol,
    remote_path: getFullRemotePath(config),
    local_path: config.localFolder,
  };
  if (config.ftp.passwordFrom && !config.ftp.password) request.password_from_profile = config.ftp.passwordFrom;
  return request;
}
