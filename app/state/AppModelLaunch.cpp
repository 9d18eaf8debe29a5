// The launch arguments ("--import", "--mute", "--fx", "--demo", "--load",
// "--play") and the state dump ("--dump-state").
#include "state/AppModel.h"

#include "state/LaunchOptions.h"
#include "audio/AudioIO.h"
#include "audio/DeckState.h"
#include "audio/MixEngine.h"
#include "models/AudioSystem.h"
#include "models/ChannelModel.h"
#include "models/DeckModel.h"
#include "models/EngineBinder.h"
#include "models/MixerModel.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSet>
#include <algorithm>

namespace zelvo {
namespace {

// Maps each TempoRange to the label shown in the dump; any value outside the four listed
// enumerators falls through to an empty string.
QString tempoRangeText(TempoRange range)
{
    switch (range) {
    case TempoRange::six: return QStringLiteral("\u00B16");
    case TempoRange::ten: return QStringLiteral("\u00B110");
    case TempoRange::sixteen: return QStringLiteral("\u00B116");
    case TempoRange::wide: return QStringLiteral("WIDE");
    }
    return {};
}

} // namespace

// Only the dump, the import, mute and the page switch finish here; the dump write and the deferred
// load run later through scheduler_. The demo is staged after the import and before any load is
// queued.
void AppModel::handleLaunchArguments()
{
    const QStringList& arguments = arguments_;
    // The dump is scheduled before anything else, so it is armed even when no other flag is given.
    dumpStateLater(arguments);

    // "--import": runs here, synchronously. The library answers with every
    // audio file it found, known ones too; only records it did not hold before
    // count as added.
    std::vector<TrackRecord> added;
    if (arguments.contains(QStringLiteral("--import"))) {
        QStringList paths;
        // Relative operands resolve against the process's current working directory.
        for (const QString& operand : launch::importOperands(arguments))
            paths.append(QDir::current().absoluteFilePath(operand));
        if (!paths.isEmpty()) {
            // The known ids are collected before importItems runs, because the import may add the
            // new records to tracks(), and then every result would look known.
            QSet<QUuid> known;
            for (const TrackRecord& record : library_->tracks())
                known.insert(record.id);
            for (TrackRecord& record : library_->importItems(paths))
                if (!known.contains(record.id))
                    added.push_back(std::move(record));
        }
    }

    // Muting takes two steps: the mixer's master level drops to zero and the binder mutes directly
    // as well.
    if (arguments.contains(QStringLiteral("--mute"))) {
        mixer_->setMaster(0.0);
        binder_->setMuteDirect(true);
    }

    if (arguments.contains(QStringLiteral("--fx")))
        setPerformPage(PerformPage::fx);

    if (arguments.contains(QStringLiteral("--demo")))
        stageDemo(arguments.contains(QStringLiteral("--play")), arguments.contains(QStringLiteral("--demo-fork")),
                  arguments.contains(QStringLiteral("--demo-extend")));

    // Only the first newly added record is loaded. If --import was absent or found nothing new,
    // --load does nothing.
    if (arguments.contains(QStringLiteral("--load")) && !added.empty()) {
        const TrackRecord record = added.front();
        const bool play = arguments.contains(QStringLiteral("--play"));
        // The QPointer turns the deferred callback into a no-op if this AppModel is destroyed
        // before the delay ends.
        const QPointer<AppModel> self(this);
        scheduler_.runAfter(kLoadDelay, [self, record, play] {
            if (self)
                self->loadWhenOutputUp(record, play, kOutputPolls);
        });
    }
}

// Retries every kOutputPoll until audio_->io() exists or pollsLeft reaches zero, then loads
// anyway. Starting from 3, it retries at most three times before loading.
void AppModel::loadWhenOutputUp(const TrackRecord& record, bool play, int pollsLeft)
{
    const QPointer<AppModel> self(this);
    if (!audio_->io() && pollsLeft > 0) {
        scheduler_.runAfter(kOutputPoll, [self, record, play, pollsLeft] {
            if (self)
                self->loadWhenOutputUp(record, play, pollsLeft - 1);
        });
        return;
    }
    // Without an output the deck's own load decides what happens.
    deck(0).load(record, [self, play] {
        if (self && play)
            self->deck(0).playPause();
    });
}

void AppModel::dumpStateLater(const QStringList& arguments)
{
    // Without a dump request in the arguments, nothing is scheduled.
    const std::optional<launch::DumpRequest> request = launch::dumpRequest(arguments);
    if (!request)
        return;
    const QPointer<AppModel> self(this);
    const QString path = request->path;
    scheduler_.runAfter(request->delay, [self, path] {
        if (self)
            self->writeDump(path);
    });
}

// terminate_ is called even when the file could not be opened, so a dump request always ends with
// the terminate hook when one is set.
void AppModel::writeDump(const QString& path)
{
    const QByteArray bytes = QJsonDocument(stateSnapshot()).toJson(QJsonDocument::Indented);
    QFile file(path);
    // A failed write is not reported: the program quits either way.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
    file.close();
    if (terminate_)
        terminate_();
}

// Builds a read-only JSON picture of decks, output device, peaks and routes; deck numbers are
// one-based throughout.
QJsonObject AppModel::stateSnapshot() const
{
    const std::shared_ptr<AudioIO>& io = audio_->io();

    QJsonArray decks;
    for (int i = 0; i < kDecks; ++i) {
        const DeckModel& d = deck(i);
        int hotCues = 0;
        // A negative cue marks an empty slot. Cues {-1, 0.0, 12.5} count as 2, because a cue at
        // 0.0 is set.
        for (const double cue : d.live().hotCues)
            hotCues += cue >= 0.0 ? 1 : 0;
        QJsonObject object;
        object[QStringLiteral("deck")] = i + 1;
        object[QStringLiteral("track")] = d.track() ? d.track()->title : QString();
        object[QStringLiteral("playing")] = d.live().playing;
        // Ratio to signed percent: 1.06 gives 6.0, 0.92 gives -8.0.
        object[QStringLiteral("tempoPercent")] = (d.tempoRatio() - 1.0) * 100.0;
        object[QStringLiteral("tempoRange")] = tempoRangeText(d.tempoRange());
        object[QStringLiteral("keyShift")] = d.keyShift();
        object[QStringLiteral("loopActive")] = d.live().loopActive;
        object[QStringLiteral("loopBeats")] = d.autoLoopBeats();
        object[QStringLiteral("hotCues")] = hotCues;
        object[QStringLiteral("sync")] = mixer_->channel(i).sync();
        object[QStringLiteral("vinyl")] = d.vinyl();
        const DeckState* standing = d.standingState();
        // Decks without a standing state report position 0.
        object[QStringLiteral("position")] = standing ? QJsonValue(standing->position.load()) : QJsonValue(0);
        decks.append(object);
    }

    QJsonArray output;
    QJsonArray peaks;
    bool engineDirect = false;
    if (io) {
        // Order is fixed: name, uid, output channel count, master pair, cue pair, where -1 means
        // no cue pair.
        output = {QString::fromStdString(io->device().name), QString::fromStdString(io->device().uid),
                  io->device().outputChannels, io->masterPair(), io->cuePair().value_or(-1)};
        const MixerState& state = *io->engine().state();
        for (std::size_t channel = 0; channel < 2; ++channel)
            peaks.append(channel < state.channelCount() ? state.channelPeak[channel].load() : 0.0);
        engineDirect = io->engine().params()->directOuts.load();
    } else {
        // Same five-slot shape as the live case, so readers of the dump see a fixed layout with or
        // without an output.
        output = {QString(), QString(), 0, -1, -1};
        peaks = {0, 0};
    }

    QStringList routes;
    for (const auto& [deckIndex, route] : audio_->rigRoutes())
        routes.append(QStringLiteral("deck %1 \u2192 %2").arg(deckIndex + 1).arg(route));
    // Sorting by text makes the route list independent of the order rigRoutes yields them.
    std::sort(routes.begin(), routes.end());

    QJsonObject snapshot;
    snapshot[QStringLiteral("decks")] = decks;
    snapshot[QStringLiteral("master")] = engineLive_.masterDeck + 1;
    snapshot[QStringLiteral("aiStep")] = aiStepTitle();
    snapshot[QStringLiteral("players")] = controller_->playerCount();
    snapshot[QStringLiteral("directOuts")] = audio_->directOuts();
    snapshot[QStringLiteral("output")] = output;
    snapshot[QStringLiteral("engineDirect")] = engineDirect;
    snapshot[QStringLiteral("peaks")] = peaks;
    snapshot[QStringLiteral("routes")] = QJsonArray::fromStringList(routes);
    // An absent echo is written as an empty string rather than null.
    snapshot[QStringLiteral("echo")] = controller_->echo().value_or(QString());
    return snapshot;
}

} // namespace zelvo
