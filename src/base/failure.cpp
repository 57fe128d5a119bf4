// The text of an exception that nothing closer could handle.
#include "base/failure.hpp"

#include <boost/system/system_error.hpp>

// Rethrows the exception so the handlers can sort it by type, system errors before their base
// std::exception; escaped must not be null.
std::string failureText(std::exception_ptr escaped) {
  try {
    std::rethrow_exception(escaped);
  } catch (const boost::system::system_error& e) {
    std::string text = e.what();
    // Searched from the end, so "connect: Connection refused [system:111]" is cut to "connect:
    // Connection refused".
    const std::size_t code = text.rfind(" [" + e.code().to_string());
    if (code != std::string::npos) text.resize(code);
    return text;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception of unknown type";
  }
}
