// SPDX-License-Identifier: GPL-3.0-or-later
// voxlet-transcribe FILE [--model DIR] [--threads N] [--verbose]: prints what a recording says, with the
// settings Voxlet uses, to check a model or a recording by hand.
#include "engine/audio/audio_decoder.h"
#include "engine/engine_error.h"
#include "engine/forward/kernels.h"
#include "engine/model/variant_lookup.h"
#include "engine/pipeline/recording_transcriber.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace engine = voxlet::engine;

// Transcribes one audio file from the command line. main parses the arguments, then run finds a
// model folder, decodes the audio, loads the model and prints the text. The transcript or the
// requested help goes to standard output, while progress, notes and errors go to standard error,
// so the output can be piped. The exit code is 2 for bad arguments and 1 for a reported failure,
// including output that could not be written.
constexpr const char* usage = "usage: voxlet-transcribe FILE [--model DIR] [--threads N] [--verbose]\n";
constexpr const char* help = R"(Prints the transcript of an audio file (any format FFmpeg reads), decoded with the
settings Voxlet uses.

  --model DIR    a model variant folder (AudioEncoder.mlmodelc, TextDecoder.mlmodelc and
                 MelSpectrogram.mlmodelc); by default the one Voxlet downloaded
  --threads N    threads to compute with (default: the number of cores)
  --verbose      also say which model, kernel set and threads compute it (on standard error);
                 VOXLET_KERNELS=avx2, for example, forces a lower kernel set than the best
  --help         this text
)";

// An empty model means that the downloaded one is looked up, and threads stays 0 when the option
// is not given.
struct Arguments
{
    std::string file;
    std::string model;
    int threads = 0;
    bool verbose = false;
    bool help = false;
};

// Returns 0 for text that is not a whole number from 1 to 256, which works as the error mark
// because 0 is not a valid count.
int parseThreads(const std::string& text)
{
    int threads = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), threads);
    // The end check refuses trailing characters: "8x" parses as 8 but stops before the x. A number
    // too large for an int is caught by the error code.
    if (error != std::errc() || end != text.data() + text.size() || threads < 1 || threads > 256)
        return 0;
    return threads;
}

// Empty when the arguments make no sense; the reason is printed.
std::optional<Arguments> parse(int argc, char** argv)
{
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // An option that needs a value but comes last matches neither value branch and falls
        // through to the error for options below.
        const bool hasValue = i + 1 < argc;
        if (argument == "--help" || argument == "-h") {
            arguments.help = true;
        } else if (argument == "--verbose" || argument == "-v") {
            arguments.verbose = true;
        } else if (argument == "--model" && hasValue) {
            // Steps over the value, so that the loop does not take it for the file.
            arguments.model = argv[++i];
        } else if (argument == "--threads" && hasValue) {
            arguments.threads = parseThreads(argv[++i]);
            if (arguments.threads == 0) {
                std::fprintf(stderr, "voxlet-transcribe: --threads takes a number from 1 to 256\n");
                return std::nullopt;
            }
        } else if (argument.starts_with("-") && argument != "-") {
            std::fprintf(stderr, "voxlet-transcribe: unknown option or missing value: %s\n", argument.c_str());
            return std::nullopt;
        } else if (arguments.file.empty()) {
            arguments.file = argument;
        } else {
            std::fprintf(stderr, "voxlet-transcribe: one file at a time\n");
            return std::nullopt;
        }
    }
    // Help needs no file. Parsing goes on after --help, so a bad option next to it is still an
    // error.
    if (arguments.file.empty() && !arguments.help) {
        std::fprintf(stderr, "voxlet-transcribe: which file?\n");
        return std::nullopt;
    }
    return arguments;
}

// Where Voxlet keeps the variants it downloads: $XDG_DATA_HOME/Voxlet/Models/models/<owner>/<name>.
std::filesystem::path repositoryFolder()
{
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    std::filesystem::path base;
    // The XDG base directory rules tell programs to ignore a relative path here, so it is treated
    // like an unset variable.
    if (dataHome && std::filesystem::path(dataHome).is_absolute()) {
        base = dataHome;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home ? home : "") / ".local" / "share";
    }
    return base / "Voxlet" / "Models" / "models" / VOXLET_MODEL_REPOSITORY;
}

// A folder given with --model is returned without checking what it holds, so a bad one shows up
// when the model is loaded. Without the option, the download folder is searched for a complete
// variant. An empty result means that the reason has been printed.
std::optional<std::string> modelFolder(const Arguments& arguments)
{
    if (!arguments.model.empty()) {
        // The overload with an error code does not throw for a path that cannot be examined; such
        // a path counts as no regular file and goes on to the loader.
        if (std::error_code ignored; std::filesystem::is_regular_file(arguments.model, ignored)) {
            std::fprintf(stderr,
                         "voxlet-transcribe: %s is a file; --model takes a model folder. To use a ggml Whisper "
                         "model file, convert it first:\n  voxlet-convert-model %s ~/models/NAME\n",
                         arguments.model.c_str(), arguments.model.c_str());
            return std::nullopt;
        }
        return arguments.model;
    }
    const std::filesystem::path folder = repositoryFolder();
    if (auto found = engine::findCompleteVariant(folder.string()))
        return found;
    std::fprintf(stderr,
                 "voxlet-transcribe: no speech model in %s\n"
                 "Voxlet downloads one there when it starts. Or convert a ggml Whisper model file:\n"
                 "  voxlet-convert-model ggml-base.en.bin ~/models/base.en\n"
                 "and pass its folder: voxlet-transcribe FILE --model ~/models/base.en\n",
                 folder.c_str());
    return std::nullopt;
}

// "chunk 2 of 5" on a terminal, for recordings long enough to take a while.
void showProgress(std::size_t done, std::size_t total)
{
    // Control characters would only clutter a log file, and a single chunk has no progress to
    // show.
    if (total < 2 || !::isatty(STDERR_FILENO))
        return;
    // The carriage return rewrites the same line: done 1 of 5 shows chunk 2. When done reaches the
    // total, the line is erased, so that the transcript starts on a clean one.
    if (done < total)
        std::fprintf(stderr, "\rvoxlet-transcribe: chunk %zu of %zu", done + 1, total);
    else
        std::fputs("\r\033[K", stderr);
}

// Returns the exit code. The model folder is looked up before the audio is decoded, so a missing
// model is reported without that wait. Errors from decoding and transcribing are left to main.
int run(const Arguments& arguments)
{
    const std::optional<std::string> folder = modelFolder(arguments);
    if (!folder)
        return 1;
    const std::vector<float> samples = engine::decodeAudioFile(arguments.file);
    std::unique_ptr<engine::RecordingTranscriber> transcriber;
    // Caught here and not in main, so that the message can name the folder.
    try {
        transcriber = std::make_unique<engine::RecordingTranscriber>(*folder, arguments.threads);
    } catch (const engine::Error& e) {
        std::fprintf(stderr, "voxlet-transcribe: cannot load the model in %s: %s\n", folder->c_str(), e.what());
        return 1;
    }
    if (arguments.verbose) {
        std::fprintf(stderr, "voxlet-transcribe: model %s, kernels %s, %d threads\n", folder->c_str(),
                     engine::kernels::kernelSetName(), transcriber->threads());
    }
    const std::string text = transcriber->transcribe(samples, showProgress);
    std::printf("%s\n", text.c_str());
    // A recording without speech is still a success: an empty line is printed and the note goes to
    // standard error.
    if (text.empty())
        std::fprintf(stderr, "voxlet-transcribe: no speech found in %s\n", arguments.file.c_str());
    return 0;
}

// A transcript or help text that never reached its reader is no success.
int withOutputWritten(int exitCode)
{
    // The reason is known when the last write fails; an earlier failure left only the stream's mark.
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "voxlet-transcribe: cannot write to standard output: %s\n", std::strerror(errno));
        return 1;
    }
    if (std::ferror(stdout)) {
        std::fputs("voxlet-transcribe: cannot write to standard output\n", stderr);
        return 1;
    }
    return exitCode;
}

} // namespace

int main(int argc, char** argv)
{
    const std::optional<Arguments> arguments = parse(argc, argv);
    if (!arguments) {
        std::fputs(usage, stderr);
        return 2;
    }
    if (arguments->help) {
        std::fputs(usage, stdout);
        std::fputs(help, stdout);
        return withOutputWritten(0);
    }
    try {
        // The flush belongs inside the exit code's path because printf may only have filled a
        // buffer; a full disk can show up as late as this.
        return withOutputWritten(run(*arguments));
    } catch (const engine::Error& e) {
        std::fprintf(stderr, "voxlet-transcribe: %s\n", e.what());
        return 1;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "voxlet-transcribe: not enough memory\n");
        return 1;
    }
}
