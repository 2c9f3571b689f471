// The compiled part of Boost.Beast: HTTP fields and parsing, websocket framing, deflate and the
// error categories (BOOST_BEAST_SEPARATE_COMPILATION, set for every target). A source of its own,
// so that only programs with HTTP or websocket code take it from the archive.
#include <boost/beast/src.hpp>
