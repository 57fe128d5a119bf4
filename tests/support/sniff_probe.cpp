// Prints the type the server gives each body that names none: one body per
// input line in hexadecimal, one type per output line.
#include <iostream>
#include <string>

#include "websv/sniff.hpp"

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::string body;
    for (std::size_t i = 0; i + 1 < line.size(); i += 2) {
      const int high = hexDigit(line[i]), low = hexDigit(line[i + 1]);
      if (high < 0 || low < 0) {
        std::cerr << "not hexadecimal: " << line << "\n";
        return 2;
      }
      body += static_cast<char>(high * 16 + low);
    }
    std::cout << websv::sniffContentType(body) << "\n";
  }
  return std::cout ? 0 : 1;
}
