/*
 * Keeps a boost::signals2::connection in raw bytes inside ZqConnection and forwards calls to it.
 * Each constructor builds the connection in storage_ by placement new, the destructor ends it by
 * hand, and the other methods reach it through Get, so storage_ holds a constructed connection for
 * the object's whole life.
 */
#include <zqf/signal/ZqConnection.h>

#include <boost/signals2/connection.hpp>

#include <new>
#include <utility>

namespace {

using Connection = boost::signals2::connection;

Connection& Get(unsigned char* storage) { return *std::launder(reinterpret_cast<Connection*>(storage)); }

const Connection& Get(const unsigned char* storage) {
  return *std::launder(reinterpret_cast<const Connection*>(storage));
}

}  // namespace

static_assert(sizeof(Connection) <= 4 * sizeof(void*) && alignof(Connection) <= alignof(void*),
              "ZqConnection's storage is too small");

ZqConnection::ZqConnection() { new (storage_) Connection(); }

ZqConnection::ZqConnection(Connection&& connection) { new (storage_) Connection(std::move(connection)); }

ZqConnection::ZqConnection(const ZqConnection& other) { new (storage_) Connection(Get(other.storage_)); }

// The moved-from object still holds a constructed connection, only an empty one, so its destructor
// and a later assignment to it stay valid.
ZqConnection::ZqConnection(ZqConnection&& other) noexcept { new (storage_) Connection(std::move(Get(other.storage_))); }

ZqConnection& ZqConnection::operator=(const ZqConnection& other) {
  Get(storage_) = Get(other.storage_);
  return *this;
}

ZqConnection& ZqConnection::operator=(ZqConnection&& other) noexcept {
  Get(storage_) = std::move(Get(other.storage_));
  return *this;
}

ZqConnection::~ZqConnection() { Get(storage_).~Connection(); }

bool ZqConnection::Connected() const { return Get(storage_).connected(); }

void ZqConnection::Disconnect() { Get(storage_).disconnect(); }

const Connection& ZqConnection::GetConnection() const { return Get(storage_); }
