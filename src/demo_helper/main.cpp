// corvane-demo-helper: a tiny scriptable child for demos and tests.
//
// Its one argument is a script of commands separated by ";":
//   err:TEXT   write TEXT to standard error
//   out:TEXT   write TEXT to standard output
//   lines:N    write "line 1" to "line N", each with a line feed, to standard error
//   sleep:MS   sleep MS milliseconds
//   exit:CODE  exit with CODE
//   pid        write "pid=N" (the helper's process id) to standard error
//   args       write "argc=N" and "argv[I]=HEX" (each argument's bytes in hex)
//              to standard error, then stop reading the script: the rest of
//              the argument is payload
// In TEXT, \n \r \t \\ \; and \xHH are escapes. Without commands, or at the
// script's end, the helper exits with code 0. An unknown command writes
// "unknown command: ..." to standard error and exits with code 2.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace {

void write_all(std::FILE* stream, std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads one command up to an unescaped ";", resolving escapes.
std::string next_command(std::string_view script, std::size_t& pos) {
  std::string out;
  while (pos < script.size() && script[pos] != ';') {
    char c = script[pos++];
    if (c != '\\' || pos == script.size()) {
      out.push_back(c);
      continue;
    }
    char e = script[pos++];
    switch (e) {
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'x':
        if (pos + 1 < script.size() && hex_value(script[pos]) >= 0 &&
            hex_value(script[pos + 1]) >= 0) {
          out.push_back(
              static_cast<char>(hex_value(script[pos]) * 16 + hex_value(script[pos + 1])));
          pos += 2;
        } else {
          out += "\\x";
        }
        break;
      default:
        out.push_back(e);
        break;  // \\ and \; and anything else
    }
  }
  if (pos < script.size()) ++pos;  // the ";"
  return out;
}

void write_args(int argc, char** argv) {
  static const char digits[] = "0123456789abcdef";
  std::string text = "argc=" + std::to_string(argc) + "\n";
  for (int i = 1; i < argc; ++i) {
    text += "argv[" + std::to_string(i) + "]=";
    for (const char* p = argv[i]; *p != '\0'; ++p) {
      const auto b = static_cast<unsigned char>(*p);
      text.push_back(digits[b >> 4]);
      text.push_back(digits[b & 15]);
    }
    text.push_back('\n');
  }
  write_all(stderr, text);
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  // Byte-exact output: no CRLF translation.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  if (argc < 2) return 0;
  const std::string_view script = argv[1];
  std::size_t pos = 0;
  while (pos < script.size()) {
    const std::string command = next_command(script, pos);
    const std::string_view name = std::string_view(command).substr(0, command.find(':'));
    const std::string_view value = command.find(':') == std::string::npos
                                       ? std::string_view()
                                       : std::string_view(command).substr(command.find(':') + 1);
    if (name == "err") {
      write_all(stderr, value);
    } else if (name == "out") {
      write_all(stdout, value);
    } else if (name == "lines") {
      const long n = std::strtol(std::string(value).c_str(), nullptr, 10);
      std::string text;
      for (long i = 1; i <= n; ++i) {
        text += "line " + std::to_string(i) + "\n";
        if (text.size() >= 65536) {
          write_all(stderr, text);
          text.clear();
        }
      }
      write_all(stderr, text);
    } else if (name == "sleep") {
      std::this_thread::sleep_for(
          std::chrono::milliseconds(std::strtol(std::string(value).c_str(), nullptr, 10)));
    } else if (name == "exit") {
      return static_cast<int>(std::strtol(std::string(value).c_str(), nullptr, 10));
    } else if (name == "pid") {
      write_all(stderr, "pid=" + std::to_string(getpid()) + "\n");
    } else if (name == "args") {
      write_args(argc, argv);
      return 0;
    } else if (!command.empty()) {
      write_all(stderr, "unknown command: " + command + "\n");
      return 2;
    }
  }
  return 0;
}
