// The compiled part of Boost.Asio's TLS streams on OpenSSL (BOOST_ASIO_SEPARATE_COMPILATION). A
// source of its own, so that only programs with TLS streams take it from the archive.
#include <boost/asio/ssl/impl/src.hpp>
