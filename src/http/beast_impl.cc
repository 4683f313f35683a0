// The one translation unit that compiles Beast's out-of-line definitions
// (BOOST_BEAST_SEPARATE_COMPILATION is set for this library).
#include <utility>
#include <boost/beast/src.hpp>
