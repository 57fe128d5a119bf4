// What the launcher tells the player: the command line's options and usage,
// and the texts of start-up failures that the player can mend.
#pragma once
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace startup {

// What the command line asks for.
struct Command {
  enum class Kind { start, help, version, trust, untrust, unknownOption };
  Kind kind = Kind::start;
  std::vector<std::string> files;  // for start: the arguments that name files
  std::string option;              // for unknownOption: the word refused
};

// Reads the arguments after the program name. Options come before the first
// file name: "-h" and "--help" (and "/?" on Windows) ask for the usage,
// "--version" for the version, "--trust" and "--untrust" to set up or take
// back the local authority, the first option counting; any other word that
// starts with "-" there is an unknown option, except "-" alone, which names a
// file. "--" ends the options, and so does the first file name: every
// argument after it names a file, "--help" too.
Command readCommand(const std::vector<std::string>& args);

// The line on standard error that refuses an unknown option; program is the
// program file's name.
std::string unknownOptionLine(std::string_view program, std::string_view option);

// The usage, several lines, for standard output; program is the program
// file's name.
std::string usage(std::string_view program);

// The usage in one line, for standard error after a start without argument.
std::string usageLine(std::string_view program);

// The line on standard error of a start given more than one file (several
// dropped on the program at once).
std::string oneArchiveLine(std::size_t given);

// "lumetra-mypage VERSION" and a line break.
std::string versionLine();

// The line on standard error of a start that waits for another start in
// the same folder.
std::string waitingLine();

// The line on standard error of a start that finds another copy serving
// from its folder at url.
std::string servingLine(std::string_view url);

// The line on standard error of a start whose authority (ca/, made by
// --trust) cannot be used, for the given cause: the start goes on with a
// self-signed certificate.
std::string unusableAuthorityLine(std::string_view cause);

// What a failure of the file system comes to for the player.
enum class FileTrouble { diskFull, inUse, refused, other };
FileTrouble troubleOf(const std::error_code& ec);

// The error text of a failed file operation (doing: "write", "rename"...,
// what: the file's name as the player knows it): for a cause the player can
// mend (a full disk, a file or folder another program holds, no permission)
// what happened and what to do, with the technical cause after it in
// parentheses; for any other cause the technical text alone.
std::string fileFault(std::string_view doing, std::string_view what, const std::error_code& ec);

// The error text of a start whose archive lies at or in place, a place of
// the program's own that the start writes, replaces or removes: what
// happened, naming place, and that the archive is to be moved, with cause.
std::string archiveInTheWayText(std::string_view place, std::string_view cause);

// Player text, advice and technical cause in the form of every error text
// the player can mend: "what happened。what to do (cause)".
std::string playerText(std::string_view happened, std::string_view todo, std::string_view cause);

}  // namespace startup
