/*
 * Fills in the header fields and body of a Beast response message that it refers to but does not
 * own. Header setters write straight into the message, while AddBody collects bytes in mBuffer and
 * points the message's body at them. The body's `more` flag ties this to the writer: while it is
 * set, the serializer stops with need_buffer once the present bytes are out and waits for further
 * ones. Between two such rounds ClearBuffers has to run, or bytes already sent would be sent
 * again.
 */
#include "zqf/network/server/AsioBufferBodyHttpServletResponse.h"

#include <zqf/network/http/HttpUtils.h>

#include <stdexcept>

namespace http = boost::beast::http;

AsioBufferBodyHttpServletResponse::AsioBufferBodyHttpServletResponse(Message& message) : mMessage(message) {
  mMessage.body().data = nullptr;
  mMessage.body().size = 0;
  mMessage.body().more = false;
}

void AsioBufferBodyHttpServletResponse::SetResponseCode(HttpStatus status) {
  // The enum's numeric value is the index, so order and count must follow HttpStatus: 2 gives 200
  // OK, 8 gives 503. A new enum value needs an entry here and a higher bound in the check below.
  static const http::status kCodes[] = {
      http::status::switching_protocols, http::status::switching_protocols, http::status::ok,
      http::status::partial_content,     http::status::not_modified,        http::status::bad_request,
      http::status::forbidden,           http::status::not_found,           http::status::service_unavailable};
  if (static_cast<int>(status) < 0 || static_cast<int>(status) > 8) {
    throw std::runtime_error("Unknown http status code enum value");
  }
  mMessage.result(kCodes[status]);
}

void AsioBufferBodyHttpServletResponse::AddHeaderEntry(const std::string& name, const std::string& value) {
  mMessage.set(name, value);
}

void AsioBufferBodyHttpServletResponse::KillConnection() { mMessage.keep_alive(false); }

void AsioBufferBodyHttpServletResponse::SetChunkedEncoding() {
  // An answer is delimited by a length or by chunks, not both. Beast's content_length() in turn
  // drops the chunked coding, so of the two setters the one called last wins.
  mMessage.erase(http::field::content_length);
  mMessage.chunked(true);
  if (mBuffer.empty()) mMessage.body().more = true;
}

void AsioBufferBodyHttpServletResponse::SetContentLength(long long length) {
  if (length < 0) throw std::runtime_error("Invalid content length (negative)");
  mMessage.content_length(static_cast<uint64_t>(length));
  // With no bytes yet, `more` lets the header go out first and makes the serializer ask for the
  // body. A length of 0 leaves the flag alone, as no body will follow.
  if (length != 0 && mBuffer.empty()) mMessage.body().more = true;
}

void AsioBufferBodyHttpServletResponse::SetContentRange(long long first, long long last, long long total) {
  // Both ends are inclusive: 0, 99, 1000 gives "bytes 0-99/1000", the first 100 bytes. Status 206
  // and the length of the part are set separately.
  mMessage.set(http::field::content_range,
               "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total));
}

void AsioBufferBodyHttpServletResponse::SetContentTypeForExtension(const std::string& extension) {
  // `types` is a local value, which keeps the iterator valid until the type has been set.
  const auto types = HttpUtils::GetMimeTypeMap();
  const auto found = types.find(extension);
  if (found == types.end()) throw std::invalid_argument("Unknown file extension: " + extension);
  SetContentMimeType(found->second);
}

void AsioBufferBodyHttpServletResponse::SetContentMimeType(const std::string& type) {
  mMessage.set(http::field::content_type, type);
}

void AsioBufferBodyHttpServletResponse::AddBody(const char* data, size_t size, bool more) {
  // An empty piece ends the body. Bytes added earlier and not yet cleared stay attached and still
  // go out.
  if (data == nullptr || size == 0) {
    mMessage.body().more = false;
    return;
  }
  mBuffer.insert(mBuffer.end(), data, data + size);
  // The insert may have moved the vector's storage, so the pointer is taken again after every
  // addition, and the size covers all pieces since the last clear.
  mMessage.body().data = mBuffer.data();
  mMessage.body().size = mBuffer.size();
  mMessage.body().more = more;
  // A body completed before any framing was chosen gets its length from the buffer: pieces of 100
  // and 20 bytes, the second with `more` false, give Content-Length 120.
  if (!more && !mMessage.has_content_length() && !mMessage.chunked()) {
    mMessage.content_length(mBuffer.size());
  }
}

void AsioBufferBodyHttpServletResponse::ClearBuffers() {
  mBuffer.clear();
  mMessage.body().data = nullptr;
  mMessage.body().size = 0;
}
