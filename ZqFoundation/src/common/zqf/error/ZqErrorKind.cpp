#include <zqf/error/ZqErrorKind.h>

#include <cerrno>

const char* ZqErrorKindName(ZqErrorKind kind) {
  switch (kind) {
    case ZqErrorKind::Internal:
      return "Internal";
    case ZqErrorKind::InvalidInput:
      return "InvalidInput";
    case ZqErrorKind::NotFound:
      return "NotFound";
    case ZqErrorKind::AlreadyExists:
      return "AlreadyExists";
    case ZqErrorKind::PermissionDenied:
      return "PermissionDenied";
    case ZqErrorKind::Unavailable:
      return "Unavailable";
    case ZqErrorKind::Unsupported:
      return "Unsupported";
    case ZqErrorKind::Io:
      return "Io";
  }
  return "Internal";
}

ZqErrorKind ZqErrorKindFromErrno(int errnoValue) {
  // Linux gives EWOULDBLOCK and EOPNOTSUPP the values of EAGAIN and ENOTSUP.
  switch (errnoValue) {
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO:
    case ESRCH:
      return ZqErrorKind::NotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return ZqErrorKind::PermissionDenied;
    case EEXIST:
      return ZqErrorKind::AlreadyExists;
    case EINVAL:
    case EISDIR:
    case ENAMETOOLONG:
    case ERANGE:
      return ZqErrorKind::InvalidInput;
    case EAGAIN:
    case EBUSY:
    case EINTR:
    case ETIMEDOUT:
    case ECONNREFUSED:
    case ECONNRESET:
    case ECONNABORTED:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTUNREACH:
    case EMFILE:
    case ENFILE:
      return ZqErrorKind::Unavailable;
    case ENOTSUP:
    case ENOSYS:
    case EAFNOSUPPORT:
    case EPROTONOSUPPORT:
      return ZqErrorKind::Unsupported;
    default:
      return ZqErrorKind::Io;
  }
}
