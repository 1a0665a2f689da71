#include "cli/send_command.h"

#include <istream>
#include <memory>
#include <optional>
#include <ostream>

#include "cli/options.h"
#include "platform/codeset.h"
#include "platform/folders.h"
#include "platform/sockets.h"
#include "sender/udp_send.h"
#include "util/json_check.h"

namespace trelvik::cli {

namespace {

// Text from the command line arrives in the ANSI code page (on Windows, CP936 under a Chinese
// locale), where a character's second byte can be a backslash that, read as bytes, escapes the
// quote after it; text that fails as it stands is judged again by its characters.
bool LooksLikeJson(const std::string& text, std::string& problem) {
  JsonValidator json;
  const JsonCheck check = json.Check(text);
  if (check.ok) return true;
  problem = check.Describe();
  const std::string codeSet = platform::AnsiCodeSet();
  std::u16string wide;
  std::string utf8;
  return codeSet != "UTF-8" && platform::CodeSetToWide(text, codeSet, wide) &&
         platform::WideToCodeSet(wide, "UTF-8", utf8) && json.Check(utf8).ok;
}

const char* const kCommand = "send";

// What is read of a file or of standard input: one byte more than the largest datagram (IPv6)
// to tell that a text is too long without reading an endless input.
constexpr std::size_t kReadLimit = platform::kMaxUdp6Payload + 1;

platform::FileStatus ReadFile(const std::string& path, const Io& io, std::string& bytes) {
  platform::FileStatus status;
  platform::File file = platform::File::OpenForReading(path, &status, io.stop);
  if (!file.valid()) return status;
  bytes.resize(kReadLimit);
  std::size_t got = 0;
  status = file.Read(bytes.data(), bytes.size(), got, io.stop);
  bytes.resize(got);
  return status;
}

platform::FileStatus ReadStandardInput(Io& io, std::string& bytes) {
  bytes.resize(kReadLimit);
  std::size_t got = 0;
  platform::FileStatus status;
  for (std::size_t part = 1; got < bytes.size() && part > 0 && status.ok(); got += part) {
    part = 0;
    status = ReadSomeInput(io, bytes.data() + got, bytes.size() - got, part);
  }
  bytes.resize(got);
  return status;
}

// Why the text cannot go as a zlib stream, or empty. The rule is the replay's: a zero byte is
// refused rather than the text cut at it. bounded: only the first bytes of the input were read.
std::string CompressionProblem(const std::string& text, bool bounded) {
  if (text.empty()) return "an empty text cannot be sent compressed";
  if (text.size() > kSendWorkBufferSize) {
    return "the text is " +
           (bounded && text.size() == kReadLimit ? "over " + std::to_string(text.size() - 1)
                                                 : std::to_string(text.size())) +
           " bytes; a text over " + std::to_string(kSendWorkBufferSize) +
           " bytes cannot be sent compressed";
  }
  if (const auto zero = text.find('\0'); zero != std::string::npos) {
    return "the text holds a zero byte at byte " + std::to_string(zero) +
           "; a text with a zero byte cannot be sent compressed";
  }
  return {};
}

// What the parser reads for `send`, before Finish makes SendArgs of it.
struct SendInput {
  std::string port;
  std::string source;
  std::string text;
  std::string file;
  const CLI::Option* save = nullptr;
  const CLI::Option* textGiven = nullptr;
  const CLI::Option* fileGiven = nullptr;
};

void Finish(const SendInput& input, SendArgs& args) {
  args.target.port = static_cast<int>(ToWhole(input.port));
  args.source = SourceOf(input.source);
  args.save = input.save->count() > 0;
  if (input.textGiven->count() > 0) args.text = input.text;
  if (input.fileGiven->count() > 0) args.file = input.file;
  if (!args.text && !args.file) {
    UsageProblem("give the text to send, --file F, or - for standard input");
  }
}

}  // namespace

CLI::App* AddSendCommand(CLI::App& app, SendArgs& args) {
  auto input = std::make_shared<SendInput>();
  CLI::App* command = app.add_subcommand(kCommand, "Send one text as one UDP datagram");
  AddHost(*command, "-H,--host", args.target, "Where to: an IPv4 or IPv6 address or a host name");
  AddPort(*command, input->port, 1, "UDP port to send to, 1 to 65535");
  AddSource(*command, input->source, "Send from this local address (and port)");
  CLI::Option* gzip =
      command->add_flag("-z,--gzip", args.gzip, "Send the text as a zlib stream, checked first");
  command->add_flag("-q,--quiet", args.quiet, "No notes on standard error (warnings still)");
  input->save = command
                    ->add_flag("--save{}", args.saveDirectory,
                               "With --gzip: also save the stream as a new GZIP<date><time>.mlog "
                               "in the current folder or, with --save=DIR, in DIR")
                    ->needs(gzip)
                    ->type_name("DIR");
  CLI::Option* text = command->add_option(
      "text", input->text, "The text to send as it is, or - to read it from standard input");
  text->type_name("TEXT|-");
  CLI::Option* file =
      command->add_option("-f,--file", input->file, "Send the bytes of this file")->type_name("F");
  text->excludes(file);
  input->textGiven = text;
  input->fileGiven = file;
  command->footer(
      "Examples:\n"
      "  trelvik send '{\"user_name\":\"u1\",\"action\":\"login\"}'\n"
      "  trelvik send --host collector.example --port 7000 --gzip --save=/tmp --file record.json\n"
      "  trelvik send -6 -p 7000 --bind '[::1]:40000' -f record.json\n"
      "  printf '{}' | trelvik send -");
  // Runs once the whole command line is read and checked, and only for `send`.
  command->callback([input, &args] { Finish(*input, args); });
  return command;
}

namespace {

// The text from the command line, a file or standard input; an exit code when it cannot be had.
// A half-read text is not the user's text: Ctrl+C sends nothing.
std::optional<int> ReadText(const SendArgs& args, Io& io, std::string& text) {
  platform::FileStatus read;
  if (args.file) {
    read = ReadFile(*args.file, io, text);
  } else if (args.text && *args.text == "-") {
    read = ReadStandardInput(io, text);
  } else if (args.text) {
    text = *args.text;
  }
  if (read.code == platform::FileErrc::kInterrupted || io.StopRequested()) {
    return Fail(kCommand, "interrupted while reading the text; nothing sent", io, kExitInterrupted);
  }
  if (!read.ok()) {
    const std::string source = args.file ? *args.file : std::string("standard input");
    return Fail(kCommand, "cannot read " + source + ": " + platform::Describe(read), io);
  }
  return std::nullopt;
}

// Whether the text may go to the target: an exit code when it cannot; a warning when it is
// not JSON.
std::optional<int> CheckText(const SendArgs& args, const platform::IpEndpoint& target,
                             const std::string& text, Io& io) {
  // Only the first bytes of a file or of standard input are read: say "over", not a size.
  const bool bounded = args.file || (args.text && *args.text == "-");
  const std::size_t limit = target.v6() ? platform::kMaxUdp6Payload : platform::kMaxUdpPayload;
  if (!args.gzip && text.size() > limit) {
    return Fail(kCommand,
                "the text is " +
                    (bounded ? "over " + std::to_string(limit) : std::to_string(text.size())) +
                    " bytes; one UDP datagram over " + (target.v6() ? "IPv6" : "IPv4") +
                    " carries at most " + std::to_string(limit),
                io);
  }
  // What cannot be compressed is named before anything else is said about the text.
  if (args.gzip) {
    const std::string problem = CompressionProblem(text, bounded);
    if (!problem.empty()) return Fail(kCommand, problem, io);
  }
  std::string problem;
  if (!LooksLikeJson(text, problem)) {
    io.err << "trelvik send: warning: the text is not valid JSON (" << problem
           << "); sending it anyway\n";
  }
  return std::nullopt;
}

// What the send did, on standard output, or its failure; the exit code.
int Report(const SendArgs& args, int result, const SendDetails& details, const std::string& where,
           Io& io) {
  if (result < 0) {
    std::string message = std::string(SendResultText(result)) + " (result " +
                          std::to_string(result) + ") to " + where;
    if (!details.netStatus.ok()) message += ": " + platform::Describe(details.netStatus);
    if (result == SEND_ERR_COMPRESS) {
      message +=
          ": its zlib stream would be over " + std::to_string(kSendWorkBufferSize) + " bytes";
    }
    return Fail(kCommand, message, io);
  }

  if (result == SEND_OK_COMPRESSED) {
    io.out << "sent a zlib stream of " << details.sentBytes << " bytes (text " << details.textBytes
           << " bytes) to " << where << '\n';
  } else {
    io.out << "sent " << details.sentBytes << " bytes to " << where << '\n';
  }
  if (!details.savedPath.empty()) io.out << "saved the stream to " << details.savedPath << '\n';
  io.out.flush();
  if (details.unreachable) {
    return Fail(kCommand, "the target answered \"port unreachable\": nothing listens on " + where,
                io);
  }
  if (args.save && details.savedPath.empty()) {
    return Fail(kCommand,
                "sent, but " +
                    (details.saveProblem.empty() ? std::string("not saved") : details.saveProblem),
                io);
  }
  // Told only after a send that worked: a failure stays one line.
  if (args.gzip) NoteZlib(kCommand, args.quiet, io);
  return kExitDone;
}

}  // namespace

int RunSend(const SendArgs& args, Io& io) {
  std::string text;
  if (const std::optional<int> failed = ReadText(args, io, text)) return *failed;

  platform::SocketsSession session;
  if (!session.started()) return Fail(kCommand, "the sockets start-up failed", io);
  Failure failure;
  const auto target = Resolve(args.target, failure);
  if (!target) return Fail(kCommand, failure, io);
  SendDetails details;
  if (args.source) {
    details.source = ResolveSource(*args.source, *target, failure);
    if (!details.source) return Fail(kCommand, failure, io);
  }
  if (const std::optional<int> refused = CheckText(args, *target, text, io)) return *refused;

  details.saveDirectory = args.saveDirectory;
  // The failure is reported below, once, as every failure of the command line is.
  details.diagnostics = nullptr;
  // Where the user is, not beside the executable: an installed one lives in a folder no user
  // may write.
  if (details.saveDirectory.empty()) details.saveDirectory = platform::CurrentDirectory();
  if (details.saveDirectory.empty()) details.saveDirectory = ".";
  const int result = SendUdpDatagram(*target, text.c_str(), static_cast<int>(text.size()),
                                     args.gzip ? 1 : 0, args.save ? 1 : 0, details);
  return Report(args, result, details, platform::FormatEndpoint(*target), io);
}

}  // namespace trelvik::cli
