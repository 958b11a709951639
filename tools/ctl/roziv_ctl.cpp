// roziv-ctl: plays the other programs and the user of a running Roziv built
// with the Win32 stand-in, through the test controls it serves when started
// with ROZIV_WIN32_CONTROL set to a socket path (scripts/run does that and
// prints the line to type). The formats of a copy are built here, as the
// copying program would build them, and sent to the program's desktop.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "d2idu/formats.h"
#include "v2uvad/image/image.h"
#include "win32/remote_control.h"
#include "win32/windows.h"

namespace {

// Turns a command line into a request, a list of strings that begins with the command's name,
// sends it over the control socket and prints the reply. main chooses the socket, checks the
// arguments it can judge itself and forwards the rest unchanged. The copy and front commands go
// through program_request, which builds their fields from options, while tray-menu is the one
// command that sends two requests. The exit code is taken from the reply when one arrives.
constexpr const char* kUsage = R"(usage: roziv-ctl [--socket PATH] COMMAND [OPTIONS]

The socket is PATH, else the value of ROZIV_WIN32_CONTROL.

Commands:
  copy [--app EXE] [--name NAME] FORMAT...
                      another program copies; EXE is its executable's path
                      (for example 'C:\Windows\notepad.exe'), NAME the
                      description in its version resource; without --app
                      the copy has no owner. FORMAT is one or more of:
                        --text TEXT      plain text
                        --html FRAGMENT  HTML (with --url URL, its source)
                        --rtf TEXT       rich text
                        --image FILE     a PNG file, as PNG and as bitmap
                        --file PATH      a file of a file list (repeatable)
  front --app EXE [--name NAME]
                      a window of that program comes to the front
  hotkey              press the program's hotkey
  key CHORD...        press each chord in turn, like ctrl+shift+enter, esc,
                      right, ctrl+3, delete, ctrl+z, shift+f10, menu, tab:
                      ctrl, shift and alt joined by '+' before a letter, a
                      digit, f1 to f12, enter, esc, tab, space, backspace,
                      delete, insert, left, right, up, down, home, end or
                      menu (the context-menu key); any case
  type TEXT           type TEXT (any Unicode) into the window with the focus
  inputs              show the input the program injected, one line per
                      call, with the window in front and the clipboard
                      sequence number at that moment
  clipboard           show the text on the clipboard
  tray-click          left-click the tray icon
  tray-menu           right-click the tray icon and list its menu
  menu                list the open menu
  menu-answer ID      choose a menu item by its number, or 'escape'
  end-session         log off
  close [CLASS]       post WM_CLOSE to the program's windows (of CLASS only)
  tray                show the tray icons and their tooltips
  message-boxes       show the message boxes the program showed
  picture FILE        write a PNG of the program's window in front (the
                      history window when it shows) to FILE

Exit codes: 0 done, 1 the program could not do it or gave no reply,
2 bad arguments.
)";

// Returns the exit code, so main can report and leave in one statement.
int usage_error(const std::string& message) {
  std::fprintf(stderr, "roziv-ctl: %s\n\n%s", message.c_str(), kUsage);
  return 2;
}

// Binary mode keeps the bytes of a PNG from newline translation. An empty file gives an empty
// string, not nullopt.
std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The string is a plain byte container here: its length is kept, so NUL bytes inside UTF-16 text
// or a bitmap survive.
std::string bytes_text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A CF_HTML document around `fragment`, with exact offsets and the fragment
// markers, as browsers write it.
std::string cf_html(const std::string& fragment, const std::optional<std::string>& url) {
  const std::string prefix = "<html><body>\r\n<!--StartFragment-->";
  const std::string suffix = "<!--EndFragment-->\r\n</body></html>";
  // The header must state offsets that depend on its own length. Padding each number to ten digits
  // keeps that length the same for zeros and for the real values, so a first call can measure it.
  // The optional URL line is added in both calls and is therefore counted.
  auto header = [&](size_t start_html, size_t end_html, size_t start_fragment, size_t end_fragment) {
    std::string h = fmt::format("Version:0.9\r\nStartHTML:{:010}\r\nEndHTML:{:010}\r\nStartFragment:{:010}\r\n"
                                "EndFragment:{:010}\r\n",
                                start_html, end_html, start_fragment, end_fragment);
    if (url) h += "SourceURL:" + *url + "\r\n";
    return h;
  };
  // Offsets are bytes from the start of the document. Without a URL the header takes 105 bytes and
  // the prefix 34, so a fragment <b>hi</b> of 9 bytes runs from 139 to 148, and the 34 bytes of
  // suffix end the document at 182.
  const size_t start_html = header(0, 0, 0, 0).size();
  const size_t start_fragment = start_html + prefix.size();
  const size_t end_fragment = start_fragment + fragment.size();
  const size_t end_html = end_fragment + suffix.size();
  return header(start_html, end_html, start_fragment, end_fragment) + prefix + fragment + suffix;
}

// A cursor over the command line: items before `next` are consumed, and the cursor never moves
// back.
struct Args {
  std::vector<std::string> items;
  size_t next = 0;

  bool done() const { return next >= items.size(); }
  // Call only while done() is false; there is no bounds check.
  const std::string& peek() const { return items[next]; }
  std::optional<std::string> value() {
    if (done()) return std::nullopt;
    return items[next++];
  }
};

// The request fields of `copy` and `front`: the program, then for a copy the
// formats in the order a program usually puts them.
std::optional<std::vector<std::string>> program_request(const std::string& command, Args& args, std::string& error) {
  std::string exe, name;
  std::optional<std::string> text, html, url, rtf, image;
  std::vector<std::string> files;
  // Options are read in pairs, and the item after an option is its value whatever it looks like:
  // `--text --html` copies the text "--html". A repeated option keeps its last value, except
  // --file, which collects them. Every return of nullopt sets `error` first, since main prints it.
  while (!args.done()) {
    const std::string option = *args.value();
    std::optional<std::string> v = args.value();
    if (!v) {
      error = option + " needs a value";
      return std::nullopt;
    }
    if (option == "--app") {
      exe = *v;
    } else if (option == "--name") {
      name = *v;
    } else if (command == "copy" && option == "--text") {
      text = *v;
    } else if (command == "copy" && option == "--html") {
      html = *v;
    } else if (command == "copy" && option == "--url") {
      url = *v;
    } else if (command == "copy" && option == "--rtf") {
      rtf = *v;
    } else if (command == "copy" && option == "--image") {
      image = *v;
    } else if (command == "copy" && option == "--file") {
      files.push_back(*v);
    } else {
      error = "unknown option " + option;
      return std::nullopt;
    }
  }
  // These three fields come first and are present even when empty; an empty program stands for a
  // copy without an owner. Format and bytes then follow in pairs: `copy --text hi` gives copy, "",
  // "", "13" and the UTF-16 bytes.
  std::vector<std::string> fields{command, exe, name};
  if (command == "front") {
    if (exe.empty()) {
      error = "front needs --app";
      return std::nullopt;
    }
    return fields;
  }
  if (url && !html) {
    error = "--url goes with --html";
    return std::nullopt;
  }
  // Standard formats are named by their number in decimal, registered ones by their name.
  auto add = [&](std::string format, std::string bytes) {
    fields.push_back(std::move(format));
    fields.push_back(std::move(bytes));
  };
  if (text) add(std::to_string(CF_UNICODETEXT), bytes_text(d2idu::unicode_text_payload(*text)));
  if (html) add("HTML Format", cf_html(*html, url));
  if (rtf) add("Rich Text Format", *rtf);
  if (image) {
    std::optional<std::string> png = read_file(*image);
    if (!png) {
      error = "cannot read " + *image;
      return std::nullopt;
    }
    // Decoding rejects a file that is no PNG before anything is sent, and yields the pixels for
    // the bitmap. The PNG format itself carries the file's bytes unchanged.
    auto pixels = v2uvad::decode_png(std::span(reinterpret_cast<const uint8_t*>(png->data()), png->size()));
    if (!pixels) {
      error = *image + " is no PNG file: " + pixels.error().text();
      return std::nullopt;
    }
    add("PNG", *png);
    // When no bitmap can be encoded, the copy goes out with the PNG alone.
    if (std::optional<std::vector<uint8_t>> dib = d2idu::encode_dib(*pixels)) add(std::to_string(CF_DIB), bytes_text(*dib));
  }
  if (!files.empty()) add(std::to_string(CF_HDROP), bytes_text(d2idu::hdrop_payload(files)));
  // Still three fields means no format was added. An empty `--text ""` does count, because the
  // option was given.
  if (fields.size() == 3) {
    error = "copy needs at least one of --text, --html, --rtf, --image, --file";
    return std::nullopt;
  }
  return fields;
}

// Without a reply the result is 1; otherwise the reply's code becomes the exit code and decides
// whether its text goes to stdout or stderr.
int send(const std::string& socket, const std::vector<std::string>& fields) {
  auto reply = win32::remote::send_control_request(socket, fields);
  if (!reply) {
    std::fprintf(stderr, "roziv-ctl: %s\n", reply.error().c_str());
    return 1;
  }
  std::fwrite(reply->text.data(), 1, reply->text.size(), reply->code == 0 ? stdout : stderr);
  return reply->code;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  for (int i = 1; i < argc; ++i) args.items.emplace_back(argv[i]);
  std::string socket;
  if (const char* env = std::getenv(win32::remote::kControlEnv)) socket = env;
  // Recognised only before the command, where it overrides the environment variable.
  if (!args.done() && args.peek() == "--socket") {
    ++args.next;
    std::optional<std::string> path = args.value();
    if (!path) return usage_error("--socket needs a path");
    socket = *path;
  }
  // Comes before the socket check, so help works without a socket. Help that was asked for goes to
  // stdout with code 0; a missing command prints the same text to stderr with code 2.
  if (args.done() || args.peek() == "--help" || args.peek() == "-h") {
    std::fputs(kUsage, args.done() ? stderr : stdout);
    return args.done() ? 2 : 0;
  }
  if (socket.empty()) return usage_error("no socket: give --socket PATH or set ROZIV_WIN32_CONTROL");
  const std::string command = *args.value();

  if (command == "copy" || command == "front") {
    std::string error;
    std::optional<std::vector<std::string>> fields = program_request(command, args, error);
    if (!fields) return usage_error(error);
    return send(socket, *fields);
  }
  if (command == "tray-menu") {
    if (!args.done()) return usage_error("tray-menu takes no arguments");
    // The menu is listed only if the click succeeded; otherwise the click's code is returned.
    if (int code = send(socket, {"tray-right-click"}); code != 0) return code;
    return send(socket, {"menu"});
  }
  if (command == "key") {
    if (args.done()) return usage_error("key needs at least one CHORD");
    // All chords are checked before any is sent, so a typo in the third does not leave the first
    // two pressed. The loop leaves args.next alone, because the chords are still to be forwarded
    // below.
    for (size_t i = args.next; i < args.items.size(); ++i) {
      if (!win32::remote::parse_chord(args.items[i])) return usage_error("no such key or chord: " + args.items[i]);
    }
  }
  // args.next already stands after the command, so the difference counts the remaining items: an
  // unquoted `type hello world` has two and is refused.
  if (command == "type" && args.items.size() - args.next != 1) return usage_error("type needs one TEXT (quote it)");
  if ((command == "inputs" || command == "clipboard") && !args.done()) {
    return usage_error(command + " takes no arguments");
  }
  // A relative FILE is resolved against this tool's folder: shot.png given in /tmp is sent as
  // /tmp/shot.png.
  if (command == "picture") {
    std::optional<std::string> file = args.value();
    if (!file || file->empty() || !args.done()) return usage_error("picture needs one FILE");
    // The program writes it, from a working folder of its own.
    return send(socket, {command, std::filesystem::absolute(*file).string()});
  }
  // The other commands go as they are; the program checks their arguments.
  std::vector<std::string> fields{command};
  while (!args.done()) fields.push_back(*args.value());
  // key, type, inputs and clipboard arrive here too once their checks pass, and so does a command
  // this tool does not know.
  return send(socket, fields);
}
