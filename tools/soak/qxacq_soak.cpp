// The recording soak: `qxacq acquire` run in this process against a simulated module at a high rate for
// a long time, with the process's memory sampled, which must stay flat and small while the file grows.
// Not one of the test suites: it is run by hand (see the README).
//
//   qxacq_soak [--kind E2010|E440] [--rate KHZ] [--seconds S] [--format npy|csv] [--output BASE] [--keep]
//
// The defaults record an E2010 at 10 MHz, four channels, for 60 s to BASE.npy. Prints qxacq's own
// report (which names the writer's busy time), the resident memory once settled and at its largest, the
// process's CPU time and the file's size, and removes the files unless --keep is given. Exit status 0
// when the recording lost nothing and memory stayed flat and under the limit.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "acquisition.h"
#include "errors.h"
#include "platform/platform.h"
#include "qxsim.h"

namespace {

constexpr std::size_t kMostMemoryBytes = std::size_t{64} << 20;
constexpr std::size_t kFlatMemoryBytes = std::size_t{4} << 20;
constexpr auto kSettleTime = std::chrono::seconds(5);
constexpr auto kSampleStep = std::chrono::milliseconds(250);

struct Options {
    int kind = QXSIM_E2010;
    double rateKhz = 10000.0, seconds = 60.0;
    qxacq::DataFormat format = qxacq::DataFormat::Npy;
    std::string output = "qxacq_soak";
    bool keep = false;
};

bool ParseOptions(int argc, char **argv, Options *o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--keep") {
            o->keep = true;
            continue;
        }
        const char *value = i + 1 < argc ? argv[++i] : nullptr;
        if (!value) return false;
        if (arg == "--kind" && std::strcmp(value, "E2010") == 0) {
            o->kind = QXSIM_E2010;
        } else if (arg == "--kind" && std::strcmp(value, "E440") == 0) {
            o->kind = QXSIM_E440;
        } else if (arg == "--rate") {
            o->rateKhz = std::atof(value);
        } else if (arg == "--seconds") {
            o->seconds = std::atof(value);
        } else if (arg == "--format") {
            o->format = std::strcmp(value, "csv") == 0 ? qxacq::DataFormat::Csv : qxacq::DataFormat::Npy;
        } else if (arg == "--output") {
            o->output = value;
        } else {
            return false;
        }
    }
    return o->rateKhz > 0.0 && o->seconds > 0.0;
}

double Mib(std::size_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

} // namespace

int main(int argc, char **argv) {
    Options o;
    if (!ParseOptions(argc, argv, &o)) {
        std::fprintf(stderr,
                     "usage: qxacq_soak [--kind E2010|E440] [--rate KHZ] [--seconds S] [--format npy|csv] "
                     "[--output BASE] [--keep]\n");
        return 2;
    }
    QXSIM_Reset();
    if (!QXSIM_PlaceModule(0, o.kind, nullptr) || !QXSIM_SetFirmwareRunning(0, 1)) return 1;
    qxacq::AcquireOptions acquire;
    acquire.adcRateKhz = o.rateKhz;
    acquire.durationS = o.seconds;
    acquire.format = o.format;
    acquire.output = o.output;

    int status = -1;
    const std::clock_t cpuBefore = std::clock();
    std::thread run([&] {
        try {
            status = qxacq::RunAcquire(acquire);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "qxacq_soak: %s\n", e.what());
            status = qxacq::kExitFailure;
        }
    });
    // The run's end shows as the status; until then memory is sampled.
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(o.seconds);
    std::size_t settled = 0, largest = 0;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(kSampleStep);
        const std::size_t now = platform::ResidentMemoryBytes();
        if (std::chrono::steady_clock::now() - start < kSettleTime) continue;
        if (settled == 0) settled = now;
        largest = std::max(largest, now);
    }
    run.join();
    const double cpuSeconds = static_cast<double>(std::clock() - cpuBefore) / CLOCKS_PER_SEC;
    const std::string data = o.output + "." + qxacq::ExtensionOf(o.format);
    std::error_code e;
    const auto bytes = std::filesystem::file_size(data, e);
    const bool flat = settled != 0 && largest <= settled + kFlatMemoryBytes;
    std::printf("\nqxacq_soak: status %d; resident memory %.1f MiB after %lld s, at most %.1f MiB (%s, limit "
                "%.0f MiB); "
                "process CPU %.1f s over %.0f s; %s %.1f MiB\n",
                status, Mib(settled), static_cast<long long>(kSettleTime.count()), Mib(largest),
                flat ? "flat" : "GROWING", Mib(kMostMemoryBytes), cpuSeconds, o.seconds, data.c_str(),
                e ? 0.0 : Mib(static_cast<std::size_t>(bytes)));
    if (!o.keep)
        for (const char *ext : {qxacq::ExtensionOf(o.format), "json", "svg"})
            std::filesystem::remove(o.output + "." + ext, e);
    return status == qxacq::kExitOk && flat && largest < kMostMemoryBytes ? 0 : 1;
}
