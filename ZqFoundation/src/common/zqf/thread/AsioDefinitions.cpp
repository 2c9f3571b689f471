// The compiled part of Boost.Asio: the headers only declare it (BOOST_ASIO_SEPARATE_COMPILATION,
// set for every target), so that each source that includes them no longer compiles the event
// loop, the reactor and the socket calls again.
#include <boost/asio/impl/src.hpp>
