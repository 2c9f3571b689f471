#pragma once

// What kind of failure an error reports, for a caller that maps errors (a reply code, a dialog)
// without reading their text. Every ZqException carries one; its text stays the system's own.
enum class ZqErrorKind {
  Internal,          // the system's own fault, or a failure no other kind describes (the default)
  InvalidInput,      // the request or the data read is malformed, out of range or inconsistent
  NotFound,          // the named file, folder, key, entry or module does not exist
  AlreadyExists,     // what was to be created or added is there already
  PermissionDenied,  // the system may not do this (file modes, a read-only volume, HTTP 401 or 403)
  Unavailable,       // a resource or peer cannot serve now (busy, timed out, refused); may pass later
  Unsupported,       // a well-formed request this build, device or format does not offer
  Io,                // reading or writing a file, device or connection failed
};

// The enumerator's name ("NotFound", ...), for logs; "Internal" for a value outside the set.
const char* ZqErrorKindName(ZqErrorKind kind);

// The kind of a failure a system call reported through errno:
//   ENOENT, ENOTDIR, ENODEV, ENXIO, ESRCH                        NotFound
//   EACCES, EPERM, EROFS                                          PermissionDenied
//   EEXIST                                                        AlreadyExists
//   EINVAL, EISDIR, ENAMETOOLONG, ERANGE                          InvalidInput
//   EAGAIN (EWOULDBLOCK), EBUSY, EINTR, ETIMEDOUT, ECONNREFUSED,
//   ECONNRESET, ECONNABORTED, ENETDOWN, ENETUNREACH, EHOSTUNREACH,
//   EMFILE, ENFILE                                                Unavailable
//   ENOTSUP (EOPNOTSUPP), ENOSYS, EAFNOSUPPORT, EPROTONOSUPPORT   Unsupported
//   anything else, 0 included (ENOSPC, EIO, ...)                  Io
ZqErrorKind ZqErrorKindFromErrno(int errnoValue);
