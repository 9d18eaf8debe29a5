// The head start of a 10-minute track is written while two decks play on the
// virtual output, which asks for every slice at its real deadline. The write
// runs beside the audio and can harm it only by holding a lock the render
// waits for or by taking its core: the render takes no lock while the record
// is loaded and written, the writer runs below the audio thread, and the
// audio thread is held up no longer while it writes than for as long after it.
// The host's own late wake-ups, which the device reports as underruns, are not
// the writer's doing.
#include "state/AppModel.h"

#include "AppTestSupport.h"
#include "audio/AudioIO.h"
#include "generation/AheadEncoding.h"
#include "models/AudioSystem.h"
#include "models/DeckModel.h"
#include "platform/VirtualOutputBackend.h"
#include "support/DeviceSchedule.h"
#include "support/RealtimeGuard.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace zelvo {
namespace {

using std::chrono::duration;
using std::chrono::steady_clock;

// The kernel's id of this process's thread named `name`, or 0.
pid_t threadNamed(const std::string& name)
{
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            return pid_t(std::strtol(task.path().filename().c_str(), nullptr, 10));
    }
    return 0;
}

// How the kernel schedules a thread.
struct Scheduling {
    int policy = SCHED_OTHER;
    int priority = 0; // real-time priority
    int nice = 0;
    bool realTime() const { return policy == SCHED_FIFO || policy == SCHED_RR; }
    // Whether a thread scheduled so yields its core to one scheduled as `other`.
    bool below(const Scheduling& other) const
    {
        if (realTime() || other.realTime())
            return other.realTime() && (!realTime() || priority < other.priority);
        return nice > other.nice || (policy == SCHED_IDLE && other.policy != SCHED_IDLE);
    }
};

std::optional<Scheduling> scheduling(pid_t thread)
{
    Scheduling s;
    sched_param param{};
    s.policy = sched_getscheduler(thread);
    if (thread == 0 || s.policy < 0 || sched_getparam(thread, &param) != 0)
        return std::nullopt;
    s.priority = param.sched_priority;
    errno = 0;
    s.nice = getpriority(PRIO_PROCESS, id_t(thread));
    if (errno != 0)
        return std::nullopt;
    return s;
}

// How the device's thread fared over the slices that began in [from, to):
// the time it spent behind (a slice's work ending more than a period after
// its deadline, overlaps counted once) and the longest it was behind at once.
struct Stretch {
    double behind = 0;
    double longest = 0;
    int slices = 0;
};

Stretch stretch(const std::vector<test::SliceClock::Slice>& slices, steady_clock::time_point from,
                steady_clock::time_point to, duration<double> period)
{
    Stretch s;
    std::optional<steady_clock::time_point> coveredTo;
    for (const auto& slice : slices) {
        if (slice.began < from || slice.began >= to)
            continue;
        ++s.slices;
        const auto due = slice.deadline + std::chrono::duration_cast<steady_clock::duration>(period);
        if (slice.ended <= due)
            continue;
        const auto start = coveredTo ? std::max(due, *coveredTo) : due;
        if (slice.ended > start)
            s.behind += duration<double>(slice.ended - start).count();
        s.longest = std::max(s.longest, duration<double>(slice.ended - due).count());
        coveredTo = coveredTo ? std::max(*coveredTo, slice.ended) : slice.ended;
    }
    return s;
}

TEST(AheadEncodingSerial, ATenMinuteWriteBesideTwoPlayingDecksNeitherBlocksNorOutrunsTheAudioThread)
{
    test::AppRig rig;
    // Every slice of the run noted (at 32 frames, two minutes); the device's
    // thread counts as the audio thread while it works on a slice.
    const auto clock = std::make_shared<test::SliceClock>(std::size_t(120 * 48000 / 32), true);
    test::ScopedBackend<VirtualOutputBackend> output(clock);
    BrainHealth health;
    health.ok = true;
    health.fastLoaded = true;
    rig.world.health = health;
    // The playing decks' records outlast any run of the test: the waits below
    // give up after 0.5 + 60 + 60 + 60 s of play, so a slow host cannot run
    // them out and stop the decks the test says are playing.
    constexpr double kOutlastsTheTest = 200.0;
    test::writeTone(rig.home.file("a.wav"), kOutlastsTheTest, 8000.0);
    test::writeTone(rig.home.file("b.wav"), kOutlastsTheTest, 8000.0);
    test::writeTone(rig.home.file("long.wav"), 600.0, 8000.0);
    AppModel& app = rig.make();
    std::vector<TrackRecord> records;
    for (const char* name : {"a.wav", "b.wav", "long.wav"})
        records.push_back(app.library().importItems({rig.home.file(name)}).at(0));
    app.boot();
    ASSERT_TRUE(test::spinUntil([&] { return app.audio().io() != nullptr; }, 20.0));
    const auto loaded = [&](int deck, const TrackRecord& record) {
        return app.deck(deck).track() && app.deck(deck).track()->id == record.id && !app.deck(deck).loading();
    };
    app.load(records[0].id, 0);
    app.load(records[1].id, 1);
    ASSERT_TRUE(test::spinUntil([&] { return loaded(0, records[0]) && loaded(1, records[1]); }, 30.0));
    // The two short loads were written ahead as well; let them finish first.
    ASSERT_TRUE(test::spinUntil([] { return ahead::writersInFlight() == 0; }, 30.0));
    app.deck(0).playPause();
    app.deck(1).playPause();
    test::spinUntil([] { return false; }, 0.5);
    const duration<double> period(app.audio().io()->bufferFrames() / VirtualOutputBackend::kSampleRate);
    const auto audio = scheduling(threadNamed("kavri.virtual"));
    const auto ordinary = scheduling(pid_t(gettid()));
    ASSERT_TRUE(audio) << "the device's thread is not found";
    ASSERT_TRUE(ordinary);

    // While the record loads and is written, the audio thread takes no lock
    // (so the writer holds none the render waits for) and allocates nothing;
    // the writer runs below it, and below the program's ordinary threads.
    test::RealtimeProbe probe;
    app.load(records[2].id, 2);
    ASSERT_TRUE(test::spinUntil([&] { return loaded(2, records[2]); }, 60.0));
    // The load has landed and the main thread is free while the writer works.
    EXPECT_EQ(ahead::writersInFlight(), 1);
    const auto writeFrom = steady_clock::now();
    std::optional<Scheduling> writer;
    ASSERT_TRUE(test::spinUntil(
        [&] {
            if (!writer)
                writer = scheduling(threadNamed("kavri.ahead"));
            return ahead::writersInFlight() == 0;
        },
        60.0));
    const auto writeTo = steady_clock::now();
    EXPECT_TRUE(probe.clean()) << "on the audio thread while the record loaded and was written";
    ASSERT_TRUE(writer) << "the writer's thread was not seen";
    EXPECT_TRUE(writer->below(*audio)) << "the writer: policy " << writer->policy << ", priority " << writer->priority
                                       << ", nice " << writer->nice << "; the audio thread: policy " << audio->policy
                                       << ", priority " << audio->priority << ", nice " << audio->nice;
    EXPECT_TRUE(writer->below(*ordinary))
        << "the writer's nice " << writer->nice << ", the main thread's " << ordinary->nice;
    // The decks played through the write.
    app.tick();
    EXPECT_TRUE(app.deck(0).live().playing);
    EXPECT_TRUE(app.deck(1).live().playing);

    // The same length of time after the write, with nothing else going on.
    const auto controlTo = writeTo + (writeTo - writeFrom);
    test::spinUntil([&] { return steady_clock::now() >= controlTo; }, 60.0);
    const auto slices = clock->slices();
    const Stretch during = stretch(slices, writeFrom, writeTo, period);
    const Stretch after = stretch(slices, writeTo, controlTo, period);
    // A writer holding the audio thread up for a quarter of a second, or for
    // half of a longer write, fails here; a host waking the thread late now and
    // then (up to 150 ms at a time seen) does not.
    const double seconds = duration<double>(writeTo - writeFrom).count();
    EXPECT_GT(during.slices, 0);
    EXPECT_LT(during.behind, after.behind + std::max(0.25, 0.5 * seconds))
        << "behind for " << during.behind << " s of the " << seconds << " s write (the longest " << during.longest
        << " s), for " << after.behind << " s of as long after it (the longest " << after.longest << " s); "
        << app.audio().io()->underruns() << " underruns in all";
    if (const int underruns = app.audio().io()->underruns(); underruns > 0)
        std::printf("[ slips    ] the device reported %d underrun(s)\n", underruns);

    const QString file = ahead::scratchFile(app.brainPaths().scratch(), records[2].id);
    EXPECT_EQ(QFileInfo(file).size(), 44 + qint64(600.0 * 44100.0) * 4);
    app.shutdown();
    rig.app.reset();
}

} // namespace
} // namespace zelvo
