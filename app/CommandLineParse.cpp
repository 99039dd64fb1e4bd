/*
 * Turns the program's arguments into the options the rest of the command line runs on, or into one
 * line that says what is wrong. It works in two passes: the arguments are first sorted into key
 * and value pairs and positional words, then each group of options is checked and copied into the
 * result, and the first problem ends the parse. The command and URL are read before the options
 * that depend on them, and a user name before the variable that holds its password. Each value
 * keeps its place in the arguments, from which the place of a password inside it is worked out, so
 * that it can be overwritten in the process's own argument memory.
 */
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "app/CommandLine.h"
#include "app/CommandLineCheck.h"
#include "app/CommandLineRate.h"
#include "app/CommandLineWriteOut.h"
#include "http/DocumentName.h"
#include "net/SocksLevel.h"

namespace {

// Every option, as getopt_long knows them: a short form may be bundled with others ("-qk"), a
// long one takes its value after "=" or as the next argument.
struct TOptionForm {
  // Matched in full and with its case: "--prox" is not taken for "--proxy".
  std::string_view Name;  // the long name, without "--"
  // The zero also keeps long-only options out of the short lookup.
  char Short;             // 0 when there is none
  bool TakesValue;
};

// A row here only makes an option readable. Its value has no effect until ParseCommandLine or one
// of its helpers asks for the same long name, so a new option needs both.
constexpr TOptionForm OptionForms[] = {
    {"proxy", 'x', true},         {"proxy-port", 0, true},
    {"proxy-user", 0, true},      {"proxy-password-env", 0, true},
    {"noproxy", 0, true},         {"user", 'u', true},
    {"password-env", 0, true},    {"user-agent", 'A', true},
    {"socks", 0, true},           {"socks-level", 0, true},
    {"socks-user", 0, true},      {"socks-password-env", 0, true},
    {"connect-timeout", 0, true}, {"idle-timeout", 0, true},
    {"max-time", 0, true},        {"cacert", 0, true},
    {"insecure", 'k', false},     {"quiet", 'q', false},
    {"header", 'H', true},        {"write-out", 'w', true},
    {"retry", 0, true},           {"retry-delay", 0, true},
    {"continue", 'c', false},     {"limit-rate", 0, true},
    {"help", 'h', false},         {"version", 'V', false},
};

// One option as given: its long name, its value (empty for a switch) and where the value sits
// in the arguments.
struct TGivenValue {
  // The long name even when the short form was typed, so "-x a" and "--proxy b" share one key and
  // the later one counts.
  std::string Key;
  std::string Value;
  // Counts from 0 after the program name. It names the argument that holds the value, which is the
  // one after the option when the two are separate.
  std::size_t Arg = 0;
  // Where the value starts within that argument: 7 for "--user=bob:pw", 2 for "-ubob:pw", 0 when
  // the value is an argument of its own.
  std::size_t Offset = 0;
};

struct TGiven {
  std::vector<TGivenValue> Values;  // the last of a key counts
  // Searches from the back, so "--retry 1 --retry 3" finds 3. The pointer leads into Values and
  // holds only while that vector is not changed.
  const TGivenValue* Find(std::string_view key) const {
    for (auto it = Values.rbegin(); it != Values.rend(); ++it) {
      if (it->Key == key) return &*it;
    }
    return nullptr;
  }
  bool Has(std::string_view key) const { return Find(key) != nullptr; }
  // The fallback stands in for an option that was not given. One given with an empty value
  // ("--socks-level=") returns the empty text.
  std::string Get(std::string_view key, std::string fallback = {}) const {
    const TGivenValue* found = Find(key);
    return found != nullptr ? found->Value : fallback;
  }
};

TCliParseResult Fail(std::string error) {
  TCliParseResult result;
  result.Ok = false;
  result.Error = std::move(error);
  return result;
}

const TOptionForm* FindLong(std::string_view name) {
  for (const TOptionForm& form : OptionForms) {
    if (form.Name == name) return &form;
  }
  return nullptr;
}

const TOptionForm* FindShort(char c) {
  for (const TOptionForm& form : OptionForms) {
    // Without the test for 0, a NUL character would match the first option that has no short form.
    if (form.Short != 0 && form.Short == c) return &form;
  }
  return nullptr;
}

// The message for a long option nobody knows; the password options that do not exist say
// what to use instead.
std::string UnknownLong(const std::string& name) {
  // These prefixes also match names that are real options, such as --socks-password-env, but those
  // were found in the table and do not get this far. The name was cut before any "=", so a
  // password typed after it is not repeated in the message.
  if (name.starts_with("--socks-password"))
    return "a SOCKS password is not taken as an option of its own; use --socks-password-env VAR "
           "(or --socks-user NAME:PASSWORD)";
  if (name.starts_with("--proxy-password"))
    return "a proxy password is not taken as an option of its own; use --proxy-password-env VAR "
           "(or --proxy-user NAME:PASSWORD)";
  if (name.starts_with("--password"))
    return "a password is not taken as an option of its own; use --password-env VAR (or --user "
           "NAME:PASSWORD)";
  return "unknown option '" + name + "'";
}

// Splits the arguments into options and the rest. Empty, or the problem.
std::string ReadOptions(const std::vector<std::string>& args, TGiven& given,
                        std::vector<std::string>& positional,
                        std::vector<std::size_t>& positionalAt) {
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is too short to be an option and stays a positional word, which lets it stand for
    // standard input or output as FILE. An empty argument is kept as well and left for the later
    // checks.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      // Grows in step with positional, so positionalAt[n] is the argument that positional[n] came
      // from.
      positionalAt.push_back(i);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg.starts_with("--")) {
      const std::size_t equals = arg.find('=');
      // With no "=" in the argument, equals is npos and the name is the whole argument.
      const std::string name = arg.substr(0, equals);
      const TOptionForm* form = FindLong(std::string_view(name).substr(2));
      if (form == nullptr) return UnknownLong(name);
      TGivenValue value{std::string(form->Name), {}, i, 0};
      if (!form->TakesValue) {
        if (equals != std::string::npos) return "option '" + name + "' takes no value";
      } else if (equals != std::string::npos) {
        value.Value = arg.substr(equals + 1);
        value.Offset = equals + 1;
      } else if (i + 1 < args.size()) {
        // The next argument is taken whatever it looks like, even "--" or another option. Moving i
        // on keeps the outer loop from reading the value a second time.
        value.Value = args[++i];
        value.Arg = i;
      } else {
        return "option '" + name + "' needs a value";
      }
      given.Values.push_back(std::move(value));
      continue;
    }
    // Short options, bundled or not; one that takes a value takes the rest of the argument,
    // or the next one ("-qkx proxy", "-xproxy").
    for (std::size_t at = 1; at < arg.size(); ++at) {
      const TOptionForm* form = FindShort(arg[at]);
      const std::string shown = std::string("-") + arg[at];
      if (form == nullptr) return "unknown option '" + shown + "'";
      TGivenValue value{std::string(form->Name), {}, i, 0};
      if (form->TakesValue) {
        if (at + 1 < arg.size()) {
          // An "=" is not skipped here: "-x=host" gives the value "=host".
          value.Value = arg.substr(at + 1);
          value.Offset = at + 1;
        } else if (i + 1 < args.size()) {
          value.Value = args[++i];
          value.Arg = i;
        } else {
          return "option '" + shown + "' needs a value";
        }
        given.Values.push_back(std::move(value));
        // The value used up the rest of this argument, so its characters must not be read as
        // further switches.
        break;
      }
      given.Values.push_back(std::move(value));
    }
  }
  return {};
}

// Notes a password given on the command line: for the warning, and to hide it.
void NotePassword(TCliOptions& options, const char* givenWith, const TGivenValue& where,
                  std::size_t offset, std::size_t length) {
  // An empty password is no secret.
  if (length == 0) return;
  options.PasswordsGivenWith.emplace_back(givenWith);
  // The offset passed in counts from the start of the value; adding where.Offset makes it count
  // from the start of the argument. In "--user=bob:pw" the value starts at 7 and the password at 4
  // within it, so the span starts at 11 with length 2.
  options.Secrets.push_back({where.Arg, where.Offset + offset, length});
}

// A NAME[:PASSWORD] option into `credential`. Empty, or the problem.
std::string TakeUser(TCliOptions& options, const TGiven& given, const char* key, const char* shown,
                     TCliCredential& credential) {
  const TGivenValue* value = given.Find(key);
  if (value == nullptr) return {};
  // Only the first colon splits, so a password may hold colons itself: "bob:a:b" is the user bob
  // with the password "a:b".
  TUserAndPassword split = SplitUserOption(value->Value);
  if (split.User.empty() && split.Password)
    return std::string(shown) + " needs a user name before the ':'";
  credential.User = split.User;
  if (split.Password) {
    credential.Password = split.Password;
    // The password starts one past the user name, after the colon.
    NotePassword(options, shown, *value, split.User.size() + 1, split.Password->size());
  }
  return {};
}

// The password variable that goes with a user option. Empty, or the problem.
std::string TakePasswordEnv(const TGiven& given, const char* key, const char* userOption,
                            TCliCredential& credential) {
  // Must run after the user name has been read into the credential, since both checks below look
  // at it. An empty variable name counts as none given.
  credential.PasswordEnv = given.Get(key);
  if (credential.PasswordEnv.empty()) return {};
  if (credential.User.empty()) return "--" + std::string(key) + " needs " + userOption + " NAME";
  // Tests whether a password was given, not whether it has text: "bob:" gives an empty one and
  // still conflicts with the variable.
  if (credential.Password)
    return "--" + std::string(key) + " and a password given with the user: give only one";
  return {};
}

// Seconds as curl takes them ("5", "0.5", ".25"), into whole milliseconds; a fraction that
// would round to 0 becomes 1 ms rather than none.
std::string ParseSeconds(const TGiven& given, std::string_view key, std::uint32_t& ms) {
  // Leaves ms as it was when the option is absent, so the caller's default stands.
  if (!given.Has(key)) return {};
  const std::string text = given.Get(key);
  const std::size_t point = text.find('.');
  const std::string whole = text.substr(0, point);
  const std::string fraction = point == std::string::npos ? std::string() : text.substr(point + 1);
  const auto digits = [](const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // Either side of the point may be empty but not both: "5." and ".25" pass, "." and an empty text
  // do not. Six whole digits keep the result below 1,000,000,000 ms, which fits the 32-bit field.
  if (!digits(whole) || !digits(fraction) || (whole.empty() && fraction.empty()) ||
      whole.size() > 6 || fraction.size() > 9) {
    return "--" + std::string(key) + " needs seconds such as 5 or 0.5 (0 for none), not '" + text +
           "'";
  }
  std::uint64_t micros = 0;
  // Reads the first six fraction digits as microseconds and pads a shorter fraction with zeros:
  // "25" becomes 250000. Digits past the sixth count only for the test for a fraction that is not
  // zero.
  for (std::size_t i = 0; i < 6; ++i)
    micros = micros * 10 + static_cast<std::uint64_t>(i < fraction.size() ? fraction[i] - '0' : 0);
  const bool anyFraction = fraction.find_first_not_of('0') != std::string::npos;
  // Rounds half a millisecond up. "1.2345" has 234500 microseconds, which gives 235, so the value
  // is 1235 ms.
  std::uint64_t value = (whole.empty() ? 0 : std::stoull(whole) * 1000) + (micros + 500) / 1000;
  // "0.0004" rounds to 0, and 0 would mean no limit at all, so it becomes 1. A plain "0" or "0.0"
  // stays 0.
  if (value == 0 && anyFraction) value = 1;
  ms = static_cast<std::uint32_t>(value);
  return {};
}

// A -H line: a field name (a token), its colon and a value on one line. Empty, or the problem.
std::string CheckHeader(const std::string& line) {
  // The explicit length of 3 puts the NUL into the searched set; a plain literal would end before
  // it. A line break let through would start a second header line in the request.
  if (line.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    return "-H '" + line.substr(0, line.find_first_of(std::string("\r\n\0", 3))) +
           "...' holds a line break or NUL; give one header line per -H";
  const std::size_t colon = line.find(':');
  const auto token = [](char c) {
    // The two bounds shut out spaces, control characters and bytes above ASCII, whether char is
    // signed or not.
    return c > ' ' && c < 0x7F &&
           std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
  };
  if (colon == std::string::npos || colon == 0 ||
      !std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), token))
    return "-H needs 'Name: value' (or 'Name:' to send none), not '" + line + "'";
  return {};
}

// Checks the SOCKS options together; splits --socks into host, port and what its URL names.
std::string CheckSocks(TCliOptions& options, const TGiven& given) {
  // The companion options mean nothing without a server, so they are refused rather than ignored.
  if (!given.Has("socks")) {
    for (const char* key : {"socks-level", "socks-user", "socks-password-env"}) {
      if (given.Has(key)) return std::string("option '--") + key + "' needs --socks HOST:PORT";
    }
    return {};
  }
  const TGivenValue& socks = *given.Find("socks");
  TSocksServer server;
  if (std::string problem = ParseSocksServer(socks.Value, server); !problem.empty()) return problem;
  options.SocksHost = server.Host;
  options.SocksPort = server.Port;
  options.SocksLogin.User = server.User;
  if (server.Password) {
    options.SocksLogin.Password = server.Password;
    const auto [offset, length] = UrlPasswordSpan(socks.Value);
    // Noted here even if --socks-user replaces this login further down: the password still stands
    // in the arguments and has to be hidden.
    NotePassword(options, "--socks", socks, offset, length);
  }
  // An explicit --socks-level comes first, then the level the URL's scheme names, then 5 for a
  // plain HOST:PORT.
  const std::string level = given.Get("socks-level", server.Level.empty() ? "5" : server.Level);
  options.SocksLevel = net::SocksLevelOf(level);
  if (options.SocksLevel.empty()) return "--socks-level must be 4, 4A or 5, not '" + level + "'";
  // Handing the SOCKS server the name is what level 4A is for.
  options.SocksRemoteNames = server.RemoteNames || options.SocksLevel == "4A";
  if (!server.Level.empty() && options.SocksLevel != server.Level)
    return "--socks-level " + level + " and the level " + server.Level + " that --socks '" +
           socks.Value + "' names disagree";
  if (given.Has("socks-user")) {
    // Clears the whole login, so that a password from the URL is not paired with the user name
    // given here.
    options.SocksLogin = {};
    if (std::string problem =
            TakeUser(options, given, "socks-user", "--socks-user", options.SocksLogin);
        !problem.empty())
      return problem;
  }
  if (std::string problem =
          TakePasswordEnv(given, "socks-password-env", "--socks-user", options.SocksLogin);
      !problem.empty())
    return problem;
  // Checked last, once the level is settled and the password may have come from the URL, from
  // --socks-user or from the variable.
  const bool password = options.SocksLogin.Password || !options.SocksLogin.PasswordEnv.empty();
  if (password && options.SocksLevel != "5") return "a SOCKS password is used at level 5 only";
  return {};
}

// Splits --proxy ([http://][user[:password]@]host[:port], or "" for none) and reads its
// companions, which also serve a proxy of the environment.
std::string CheckProxy(TCliOptions& options, const TGiven& given) {
  if (const TGivenValue* proxy = given.Find("proxy")) {
    // Set for an empty value too, which is how "no proxy at all" differs from an option that was
    // not given.
    options.ProxyGiven = true;
    if (!proxy->Value.empty()) {
      TUrlParts parts;
      if (std::string problem = CheckUrl(proxy->Value, "proxy", parts); !problem.empty())
        return problem;
      if (parts.Path != "" && parts.Path != "/")
        return "the proxy names no path, not '" + parts.Path + "'";
      options.Proxy = parts.Host;
      options.ProxyPort = parts.Port;
      options.ProxyLogin.User = parts.User;
      if (!parts.Pass.empty()) {
        options.ProxyLogin.Password = parts.Pass;
        const auto [offset, length] = UrlPasswordSpan(proxy->Value);
        NotePassword(options, "--proxy", *proxy, offset, length);
      }
    }
  }
  // Drops the default port when --proxy named no host, so that the value of --proxy-port can take
  // its place below.
  if (options.Proxy.empty()) options.ProxyPort.clear();
  // Checked even when --proxy names its own port and this one goes unused.
  const std::string port = given.Get("proxy-port", "80");
  if (!IsPortNumber(port))
    return "--proxy-port must be a number from 1 to 65535, not '" + port + "'";
  options.ProxyPortGiven = given.Has("proxy-port");
  // The port of --proxy wins.
  if (options.ProxyPort.empty()) options.ProxyPort = port;
  if (given.Has("proxy-user")) {
    // As with SOCKS, a login given on its own replaces the one in the proxy URL as a whole.
    options.ProxyLogin = {};
    if (std::string problem =
            TakeUser(options, given, "proxy-user", "--proxy-user", options.ProxyLogin);
        !problem.empty())
      return problem;
  }
  if (std::string problem =
          TakePasswordEnv(given, "proxy-password-env", "--proxy-user", options.ProxyLogin);
      !problem.empty())
    return problem;
  if (given.Has("noproxy")) options.NoProxy = given.Get("noproxy");
  return {};
}

// The command and its arguments: the URL and FILE. Empty, or the problem.
std::string ReadCommand(TCliOptions& options, const std::vector<std::string>& positional,
                        TUrlParts& url) {
  if (positional.empty()) return "no command given";
  const std::string& command = positional[0];
  if (command == "get") {
    options.Command = TCliCommand::Get;
  } else if (command == "put") {
    options.Command = TCliCommand::Put;
  } else if (command == "head") {
    options.Command = TCliCommand::Head;
  } else {
    return "unknown command '" + command + "'";
  }
  // Counts the command word itself: "head URL" has two words, "get URL FILE" three. It is also the
  // index of the first word too many.
  const std::size_t most = options.Command == TCliCommand::Head ? 2 : 3;
  if (positional.size() < 2) return command + " needs a URL";
  if (positional.size() < 3 && options.Command == TCliCommand::Put)
    return "put needs a URL and a local file name";
  if (positional.size() > most) return "unexpected argument '" + positional[most] + "'";
  options.URL = positional[1];
  // The last argument lets https through, which the proxy and SOCKS checks do not ask for.
  if (std::string problem = CheckUrl(options.URL, "URL", url, true); !problem.empty())
    return problem;
  if (options.Command == TCliCommand::Head) return {};
  if (positional.size() == 3) {
    options.File = positional[2];
  } else {
    // Named as the window would store it: the URL's last path segment.
    const std::string path = url.Path.substr(0, url.Path.find('?'));
    // The query is cut off first, so "/dir/?a=b" counts as ending in a slash and needs a FILE.
    if (path.empty() || path.back() == '/')
      return "the URL '" + options.URL + "' names no file; give FILE";
    options.File = DeriveDocumentName(url.Path);
  }
  if (options.File.empty()) return "the local file name is empty";
  return {};
}

}  // namespace

// The steps run in a fixed order: options are split before the command is read, and the command's
// own fields are set before the checks that depend on them. With several mistakes in the
// arguments, the first one met is the one reported.
TCliParseResult ParseCommandLine(const std::vector<std::string>& args) {
  TCliParseResult result;
  TCliOptions& options = result.Options;
  // The command is still Window here, its default, which is what no arguments means.
  if (args.empty()) return result;

  std::vector<std::string> positional;
  std::vector<std::size_t> positionalAt;
  TGiven given;
  if (std::string problem = ReadOptions(args, given, positional, positionalAt); !problem.empty())
    return Fail(problem);
  // Answered before the command is looked at, so "--help" needs no URL. An unknown option beside
  // it still fails, because the splitting above has to succeed first.
  if (given.Has("help")) {
    options.Command = TCliCommand::Help;
    return result;
  }
  if (given.Has("version")) {
    options.Command = TCliCommand::Version;
    return result;
  }
  options.Quiet = given.Has("quiet");
  options.Insecure = given.Has("insecure");
  options.Continue = given.Has("continue");

  TUrlParts url;
  if (std::string problem = ReadCommand(options, positional, url); !problem.empty())
    return Fail(problem);
  if (options.Continue && options.Command != TCliCommand::Get)
    return Fail("-c resumes a download: get only");
  if (options.Continue && options.File == "-")
    return Fail("-c needs a file to resume, not standard output");
  if (!url.Pass.empty()) {
    const auto [offset, length] = UrlPasswordSpan(options.URL);
    // A URL is a positional word, so a value entry is made up for it with its argument index and
    // offset 0. Index 1 exists because ReadCommand fails with fewer than two words.
    NotePassword(options, "the URL", {{}, {}, positionalAt[1], 0}, offset, length);
  }
  if (std::string problem = TakeUser(options, given, "user", "--user", options.Server);
      !problem.empty())
    return Fail(problem);
  if (std::string problem = TakePasswordEnv(given, "password-env", "--user", options.Server);
      !problem.empty())
    return Fail(problem);
  if (given.Has("user-agent")) options.UserAgent = given.Get("user-agent");
  // Goes through the values directly rather than through Find, because -H may be repeated and
  // every line counts, in the order given.
  for (const TGivenValue& value : given.Values) {
    if (value.Key != "header") continue;
    if (std::string problem = CheckHeader(value.Value); !problem.empty()) return Fail(problem);
    options.Headers.push_back(value.Value);
  }
  if (given.Has("write-out")) {
    options.WriteOut = given.Get("write-out");
    if (std::string problem = CheckWriteOut(*options.WriteOut); !problem.empty())
      return Fail(problem);
  }
  if (std::string problem = CheckProxy(options, given); !problem.empty()) return Fail(problem);
  if (std::string problem = CheckSocks(options, given); !problem.empty()) return Fail(problem);
  // Each field starts at 0, meaning no limit, and ParseSeconds leaves it so when its option is
  // absent.
  for (const auto& [key, field] : {std::pair{"connect-timeout", &options.ConnectTimeoutMs},
                                   std::pair{"idle-timeout", &options.IdleTimeoutMs},
                                   std::pair{"max-time", &options.MaxTimeMs}}) {
    if (std::string problem = ParseSeconds(given, key, *field); !problem.empty())
      return Fail(problem);
  }
  if (given.Has("retry")) {
    const std::string text = given.Get("retry");
    // At most four digits, so the conversion below cannot overflow or throw.
    if (text.empty() || text.size() > 4 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return Fail("--retry needs a number of retries from 0 to 9999, not '" + text + "'");
    options.Retries = std::stoi(text);
  }
  if (given.Has("retry-delay")) {
    // Read into a local first, so that the option is set only when given: a delay of 0 is a choice
    // of its own, while an unset one lets the delays grow.
    std::uint32_t delay = 0;
    if (std::string problem = ParseSeconds(given, "retry-delay", delay); !problem.empty())
      return Fail(problem);
    options.RetryDelayMs = delay;
  }
  if (given.Has("limit-rate")) {
    if (std::string problem = ParseRate(given.Get("limit-rate"), options.RateLimit);
        !problem.empty())
      return Fail(problem);
  }
  options.CaFile = given.Get("cacert");
  if (given.Has("cacert")) {
    std::error_code error;
    // With an error_code, a path that cannot be looked up gives false instead of an exception, and
    // ends in the same message.
    if (options.CaFile.empty() || !std::filesystem::is_regular_file(options.CaFile, error))
      return Fail("--cacert needs a readable PEM file, not '" + options.CaFile + "'");
  }
  return result;
}

void HideCommandLineSecrets(int argc, char** argv) {
  // With no program name the range below would run backwards.
  if (argc < 2) return;
  // Parsing works on this copy, so the spans and the sizes checked below stay fixed while argv is
  // written to.
  const std::vector<std::string> args(argv + 1, argv + argc);
  const TCliParseResult parsed = ParseCommandLine(args);
  for (const TCliSecretSpan& span : parsed.Options.Secrets) {
    // Keeps the write within the argument's own characters, so its terminating NUL stays in place.
    if (span.Arg >= args.size() || span.Offset + span.Length > args[span.Arg].size()) continue;
    // The span counts arguments after the program name, hence the 1 added to reach the same one in
    // argv.
    std::memset(argv[span.Arg + 1] + span.Offset, '*', span.Length);
  }
}
