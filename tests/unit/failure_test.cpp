#include "base/failure.hpp"

#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>
#include <boost/throw_exception.hpp>
#include <cerrno>
#include <stdexcept>

namespace {

template <class Throw>
std::string textOf(Throw doThrow) {
  try {
    doThrow();
  } catch (...) {
    return failureText(std::current_exception());
  }
  return "nothing thrown";
}

TEST(FailureText, IsTheMessageWithoutCodeOrPlace) {
  const boost::system::error_code tooMany(EMFILE, boost::system::system_category());
  EXPECT_EQ(textOf([&] { BOOST_THROW_EXCEPTION(boost::system::system_error(tooMany, "epoll")); }),
            "epoll: " + tooMany.message());
  EXPECT_EQ(textOf([&] {
              static constexpr boost::source_location here = BOOST_CURRENT_LOCATION;
              throw boost::system::system_error(
                  boost::system::error_code(EMFILE, boost::system::system_category(), &here),
                  "epoll");
            }),
            "epoll: " + tooMany.message());
  EXPECT_EQ(textOf([] { throw std::length_error("field value too large"); }),
            "field value too large");
  EXPECT_EQ(textOf([] { throw 7; }), "an exception of unknown type");
}

}  // namespace
