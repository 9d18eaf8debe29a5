// The CDJ player side of the controller model: which deck each player drives
// (remembered per port across launches), the players' rig of sound cards, the
// players' platter, jog, tempo, needle and browse messages, their 33 buttons,
// and the 30 Hz player timer that runs held searches and ends pitch bends.
#include "controllers/ControllerModel.h"

#include "audio/DeckVoice.h"
#include "controllers/ControllerHelpers.h"
#include "controllers/PlayerRouting.h"
#include "library/JsonFields.h"
#include "models/DeckModel.h"
#include "models/MixerModel.h"
#include "platform/TextFormat.h"
#include "platform/UserDefaults.h"

#include <QJsonObject>
#include <QPointer>
#include <algorithm>
#include <climits>
#include <cmath>
#include <set>

namespace zelvo {
namespace {

using controllerhelpers::finiteOr0;
using controllerhelpers::onOff;
using controllerhelpers::sendTo;

// Defaults key under which the port-to-deck map is stored as one JSON object; savedPlayerDecks
// reads it and setSavedPlayerDecks writes it.
const QString kPlayerDecksKey = QStringLiteral("players.decks");

// A stored port key: an optional sign, then decimal digits only, within 64 bits.
std::optional<std::int64_t> parsePort(const QString& key)
{
    // Leading zeros and a plus sign are accepted, so "007", "+7" and "7" all give port 7.
    // savedPlayerDecks therefore needs to tell canonical keys from other spellings.
    qsizetype at = 0;
    bool negative = false;
    if (at < key.size() && (key[at] == u'+' || key[at] == u'-')) {
        negative = key[at] == u'-';
        ++at;
    }
    // An empty key, or a lone sign, has no digits and is rejected.
    if (at == key.size())
        return std::nullopt;
    // Accumulated as a negative number so that INT64_MIN fits.
    std::int64_t value = 0;
    for (; at < key.size(); ++at) {
        const char16_t c = key[at].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = int(c - u'0');
        // This rejects the digit when value * 10 - digit would fall below INT64_MIN. Integer
        // division truncates toward zero, so for these negative operands it rounds up, which makes
        // the bound exact.
        if (value < (INT64_MIN + digit) / 10)
            return std::nullopt;
        // Example "+42": the value goes 0, then -4, then -42, and the sign step below turns it
        // into 42.
        value = value * 10 - digit;
    }
    if (!negative) {
        // An unsigned "9223372036854775808" accumulates to INT64_MIN, which has no positive
        // counterpart, so it is refused. The same digits after a minus sign are kept.
        if (value == INT64_MIN)
            return std::nullopt;
        value = -value;
    }
    return value;
}

QString hex(std::int64_t port)
{
    // The magnitude of a negative port is computed in uint64 so that INT64_MIN does not overflow
    // when negated. Example: -1 gives -(0) + 1 = 1, printed "-1". INT64_MIN gives INT64_MAX + 1 =
    // 2^63, printed "-8000000000000000".
    return port < 0 ? QStringLiteral("-") + QString::number(-(port + 1) + std::uint64_t(1), 16)
                    : QString::number(port, 16);
}

// Log label for a button. Kinds that carry a step or an amount show it in parentheses. The
// trailing "button" is reached only when kind holds a value outside the listed cases.
QString buttonName(const CDJButton& b)
{
    using K = CDJButton::Kind;
    switch (b.kind) {
    case K::search: return QStringLiteral("search(%1)").arg(b.step());
    case K::trackSearch: return QStringLiteral("trackSearch(%1)").arg(b.step());
    case K::beatJump: return QStringLiteral("beatJump(%1)").arg(b.step());
    case K::beatJumpBy: return formatText("beatJumpBy(%g)", b.amount);
    case K::beatLoop: return formatText("beatLoop(%g)", b.amount);
    case K::hotCue: return QStringLiteral("hotCue(%1)").arg(b.step());
    case K::keyShift: return QStringLiteral("keyShift(%1)").arg(b.step());
    case K::play: return QStringLiteral("play");
    case K::cue: return QStringLiteral("cue");
    case K::tempoReset: return QStringLiteral("tempoReset");
    case K::tempoRange: return QStringLiteral("tempoRange");
    case K::masterTempo: return QStringLiteral("masterTempo");
    case K::keySync: return QStringLiteral("keySync");
    case K::sync: return QStringLiteral("sync");
    case K::master: return QStringLiteral("master");
    case K::jogMode: return QStringLiteral("jogMode");
    case K::slipReverse: return QStringLiteral("slipReverse");
    case K::reverse: return QStringLiteral("reverse");
    case K::quantize: return QStringLiteral("quantize");
    case K::slip: return QStringLiteral("slip");
    case K::loopIn: return QStringLiteral("loopIn");
    case K::loopOut: return QStringLiteral("loopOut");
    case K::reloopExit: return QStringLiteral("reloopExit");
    case K::callNext: return QStringLiteral("callNext");
    case K::callPrevious: return QStringLiteral("callPrevious");
    case K::cueLoopDelete: return QStringLiteral("cueLoopDelete");
    case K::cueLoopMemory: return QStringLiteral("cueLoopMemory");
    case K::browsePress: return QStringLiteral("browsePress");
    case K::back: return QStringLiteral("back");
    case K::tagTrack: return QStringLiteral("tagTrack");
    case K::trackFilter: return QStringLiteral("trackFilter");
    case K::hotCueCallDelete: return QStringLiteral("hotCueCallDelete");
    case K::keyReset: return QStringLiteral("keyReset");
    }
    return QStringLiteral("button");
}

// The event for the player log: its case and its payload.
QString describe(const CDJEvent& event)
{
    // Each alternative is probed with std::get_if in turn. An alternative that none of the probes
    // matches falls through to "event".
    if (const auto* e = std::get_if<CDJ::Button>(&event))
        return QStringLiteral("button(") + buttonName(e->button) + (e->down ? QStringLiteral(", down)")
                                                                             : QStringLiteral(", up)"));
    if (const auto* e = std::get_if<CDJ::Platter>(&event))
        return formatText("platter(speed: %g)", e->speed);
    if (const auto* e = std::get_if<CDJ::JogSide>(&event))
        return formatText("jogSide(speed: %g)", e->speed);
    if (const auto* e = std::get_if<CDJ::JogTouch>(&event))
        return e->down ? QStringLiteral("jogTouch(true)") : QStringLiteral("jogTouch(false)");
    if (const auto* e = std::get_if<CDJ::Tempo>(&event))
        return formatText("tempo(%g)", e->value);
    if (const auto* e = std::get_if<CDJ::Needle>(&event))
        return e->position ? formatText("needle(%g)", *e->position) : QStringLiteral("needle(none)");
    if (const auto* e = std::get_if<CDJ::Browse>(&event))
        return QStringLiteral("browse(%1)").arg(e->delta);
    return QStringLiteral("event");
}

} // namespace

// --- Routing.

std::map<std::int64_t, int> ControllerModel::savedPlayerDecks(const UserDefaults& defaults)
{
    // A missing key, or a value that is not an object, gives an empty map, so every port starts
    // unassigned.
    const std::optional<QJsonValue> stored = defaults.json(kPlayerDecksKey);
    if (!stored || !stored->isObject())
        return {};
    const QJsonObject object = stored->toObject();
    std::map<std::int64_t, int> decks;
    std::set<std::int64_t> canonical;
    // Keys come in sorted order: the first spelling of a port wins, unless
    // its canonical decimal spelling comes later.
    for (auto it = object.begin(); it != object.end(); ++it) {
        // If jsonInteger yields nothing for any single entry, the whole stored map is discarded.
        // An unparsable key, by contrast, only skips its own entry.
        const std::optional<std::int64_t> deck = jsonInteger(it.value());
        if (!deck)
            return {};
        const std::optional<std::int64_t> port = parsePort(it.key());
        if (!port)
            continue;
        // Stored deck numbers outside the int range are clamped rather than rejected. Range checks
        // on the deck index happen later, in handle.
        const int value = int(std::clamp<std::int64_t>(*deck, INT_MIN, INT_MAX));
        const bool isCanonical = it.key() == QString::number(*port);
        // Once a port's canonical key has been taken, any spelling seen afterwards is ignored.
        // Example: "007"→1 is read first and try_emplaced, then "7"→2 overwrites it and locks port
        // 7 to deck 2.
        if (canonical.contains(*port))
            continue;
        if (isCanonical) {
            canonical.insert(*port);
            decks[*port] = value;
        } else {
            // try_emplace keeps the first non-canonical spelling if several map to the same port.
            decks.try_emplace(*port, value);
        }
    }
    return decks;
}

// Keys are written in canonical decimal, so reading them back through savedPlayerDecks never meets
// duplicate spellings. Logs use hex instead.
void ControllerModel::setSavedPlayerDecks(UserDefaults& defaults, const std::map<std::int64_t, int>& decks)
{
    QJsonObject object;
    for (const auto& [port, deck] : decks)
        object.insert(QString::number(port), deck);
    defaults.setJson(kPlayerDecksKey, object);
}

// Returns nullopt for a port with no assignment. Callers such as pushRig, handle and the player
// log treat that as unrouted.
std::optional<int> ControllerModel::playerDeck(std::int64_t port) const
{
    const auto found = playerDecks_.find(port);
    if (found == playerDecks_.end())
        return std::nullopt;
    return found->second;
}

void ControllerModel::setPlayerDecks(std::map<std::int64_t, int> decks)
{
    // Only a real change is stored and signalled, so repeated identical updates do not emit
    // playerDecksChanged.
    if (playerDecks_ == decks)
        return;
    playerDecks_ = std::move(decks);
    emit playerDecksChanged();
}

void ControllerModel::rememberPlayerDecks()
{
    // Current assignments are merged over the stored map rather than replacing it. Ports of
    // players that are not connected now keep their remembered decks across launches.
    std::map<std::int64_t, int> saved = savedPlayerDecks(defaults_);
    for (const auto& [port, deck] : playerDecks_)
        saved[port] = deck;
    setSavedPlayerDecks(defaults_, saved);
}

void ControllerModel::pushRig()
{
    if (!host_)
        return;
    std::vector<AudioSystem::RigPlayer> rig;
    // Only players that have a deck enter the rig, and they keep the order of players_.
    for (const Player& player : players_)
        if (const std::optional<int> deck = playerDeck(player.port))
            rig.push_back({player.port, *deck, player.model});
    host_->setPlayerRig(std::move(rig));
}

void ControllerModel::updatePlayers(const std::vector<Player>& players)
{
    // A player that leaves while its search key is held can no longer
    // release it: end that search as the release would.
    for (std::size_t d = 0; d < 4; ++d) {
        if (!searchingPort_[d])
            continue;
        const std::int64_t port = *searchingPort_[d];
        if (std::none_of(players.begin(), players.end(), [port](const Player& p) { return p.port == port; })) {
            searching_[d] = 0;
            searchingPort_[d].reset();
        }
    }
    // Nor can it release its delete key: it comes back calling cues.
    for (auto it = erasing_.begin(); it != erasing_.end();) {
        const std::int64_t port = it->first;
        if (std::none_of(players.begin(), players.end(), [port](const Player& p) { return p.port == port; }))
            it = erasing_.erase(it);
        else
            ++it;
    }
    if (players_ != players) {
        players_ = players;
        emit playersChanged();
    }
    std::vector<std::int64_t> ports;
    for (const Player& player : players_)
        ports.push_back(player.port);
    // Decks are rederived from the stored map on every update, then written back and pushed to the
    // host. Routing state is therefore refreshed even when there is no host.
    setPlayerDecks(PlayerRouting::assignDecks(ports, savedPlayerDecks(defaults_)));
    rememberPlayerDecks();
    pushRig();
    if (!host_)
        return;
    if (players_.empty()) {
        note(QStringLiteral("players: none"));
        scheduler_.cancel(playerTimer_);
        playerTimer_ = 0;
        return;
    }
    // Three or more players are recorded as an flx10, and one or two as an flx4.
    setLastSeen(players_.size() >= 3 ? ControllerKind::flx10 : ControllerKind::flx4);
    QStringList items;
    for (const Player& player : players_) {
        const std::string_view model = PlayerModels::model(player.model);
        const std::optional<int> deck = playerDeck(player.port);
        // Decks appear 1-based in the log, and an unassigned player shows deck 0.
        items << QString::fromLatin1(model.data(), qsizetype(model.size())) + QStringLiteral(" port ")
                     + hex(player.port) + QStringLiteral(" → deck ") + QString::number(deck ? *deck + 1 : 0);
    }
    note(QStringLiteral("players: ") + items.join(QStringLiteral(", ")));
    if (playerTimer_ == 0) {
        // The timer captures a QPointer, so a tick that fires after this model is destroyed does
        // nothing.
        QPointer<ControllerModel> self(this);
        playerTimer_ = scheduler_.runEvery(kPlayerInterval, [self] {
            if (self)
                self->playerTick();
        });
    }
}

void ControllerModel::swapPlayers()
{
    // Swaps the decks of the first two players in players_ order. It does nothing with fewer than
    // two players, or when either of them has no deck.
    if (players_.size() < 2)
        return;
    const std::int64_t first = players_[0].port;
    const std::int64_t second = players_[1].port;
    const std::optional<int> a = playerDeck(first);
    const std::optional<int> b = playerDeck(second);
    if (!a || !b)
        return;
    std::map<std::int64_t, int> decks = playerDecks_;
    decks[first] = *b;
    decks[second] = *a;
    setPlayerDecks(std::move(decks));
    // The swap is persisted and pushed to the rig in the same order updatePlayers uses.
    rememberPlayerDecks();
    pushRig();
}

// --- Events.

void ControllerModel::handle(const std::vector<MIDIHub::PlayerEvent>& events)
{
    if (!host_)
        return;
    // The environment variable is read once per batch, so changing it mid-batch has no effect
    // until the next call.
    const bool logging = qEnvironmentVariableIsSet("KAVRI_PLAYER_LOG");
    for (const MIDIHub::PlayerEvent& event : events) {
        // The host can go during an action; later events are dropped.
        if (!host_)
            return;
        const std::optional<int> deck = playerDeck(event.port);
        // Events from ports without a deck, or with a stored deck outside 0..3, are dropped before
        // they touch any state.
        if (!deck || *deck < 0 || *deck > 3)
            continue;
        if (logging)
            note(QStringLiteral("player ") + hex(event.port) + QStringLiteral(" deck ") + QString::number(*deck + 1)
                 + QStringLiteral(": ") + describe(event.event));
        // Each accepted event first marks hands-on activity and the deck as touched, then is
        // dispatched.
        handsOn();
        touch(*deck);
        handlePlayerEvent(event, *deck, *host_);
    }
}

void ControllerModel::handlePlayerEvent(const MIDIHub::PlayerEvent& event, int d, ControllerHost& host)
{
    DeckModel& deck = host.deck(d);
    if (const auto* e = std::get_if<CDJ::Button>(&event.event)) {
        playerButton(e->button, e->down, deck, event.port, host);
    } else if (const auto* e = std::get_if<CDJ::Platter>(&event.event)) {
        // elapsed is called on both branches, so the stored timestamp stays current even while the
        // platter is bending.
        const double t = elapsed(event, JogKind::platter);
        // A playing platter that is not touched bends the pitch. Otherwise it scrubs by the
        // elapsed time times the speed. Example: speed 2 over 0.02 s scrubs 0.04.
        if (!deck.live().jogTouched && deck.live().playing)
            bend(deck, e->speed);
        else
            sendTo(deck, DeckCommand::jogScrub(t * e->speed));
    } else if (const auto* e = std::get_if<CDJ::JogSide>(&event.event)) {
        if (deck.live().playing) {
            bend(deck, e->speed);
        } else {
            const double t = elapsed(event, JogKind::side);
            // A stopped jog side scrubs at half the platter's rate: 0.02 s at speed 2 gives 0.02.
            sendTo(deck, DeckCommand::jogScrub(t * e->speed * 0.5));
        }
    } else if (const auto* e = std::get_if<CDJ::JogTouch>(&event.event)) {
        // Outside vinyl mode a touch is not sent, so the platter keeps bending.
        if (deck.vinyl() || !e->down)
            sendTo(deck, DeckCommand::jogTouch(e->down));
        // The jog counts as held only when it is down in vinyl mode.
        setJogHeld(d, e->down && deck.vinyl());
        // The next jog message of this player counts as its first.
        platterAt_.erase({event.port, JogKind::platter});
        platterAt_.erase({event.port, JogKind::side});
    } else if (const auto* e = std::get_if<CDJ::Tempo>(&event.event)) {
        const double v = e->value;
        // Values within ±0.012 snap to zero so the fader can find its centre.
        deck.setTempoFader(std::abs(v) < 0.012 ? 0.0 : v);
        // The card position maps the -1..1 fader onto 0..1, so v = 0.5 shows 0.75. The text shows
        // the ratio's offset from 1, so a ratio of 1.035 reads "+3.50%".
        echoCard(QStringLiteral("tempo") + QString::number(d), d,
                 QStringLiteral("deck ") + QString::number(d + 1) + QStringLiteral(" tempo"),
                 formatText("%+.2f%%", (deck.tempoRatio() - 1.0) * 100.0), (v + 1.0) * 0.5, true);
    } else if (const auto* e = std::get_if<CDJ::Needle>(&event.event)) {
        // Needle search works only on a stopped deck and only when the strip reports a position.
        if (!e->position || deck.live().playing)
            return;
        // The record's length where the deck stands (its stand-in's while
        // its record decodes again for a new output).
        if (const DeckState* standing = deck.standingState()) {
            const double duration = standing->duration.load();
            // Example: a duration of 240 s and a position of 0.25 seek to 60 s. A non-finite or
            // zero duration sends nothing.
            if (duration > 0 && std::isfinite(duration))
                deck.send(DeckCommand::seek(duration * std::clamp(*e->position, 0.0, 1.0)));
        }
    } else if (const auto* e = std::get_if<CDJ::Browse>(&event.event)) {
        // The browse time is taken from scheduler uptime. Pressing browse or back resets it to 0.
        setBrowsedAt(scheduler_.uptime());
        stepSelection(e->delta, host);
    }
}

double ControllerModel::elapsed(const MIDIHub::PlayerEvent& event, JogKind kind)
{
    // Timestamps are kept per port and per jog kind, so the platter and the jog side of one player
    // are timed separately.
    const auto key = std::make_pair(event.port, kind);
    const auto found = platterAt_.find(key);
    const std::optional<double> previous
        = found != platterAt_.end() ? std::optional(found->second) : std::nullopt;
    platterAt_[key] = event.at;
    // The first message after a touch change, or ever, counts as 0.01 s.
    if (!previous)
        return 0.01;
    const double t = event.at - *previous;
    // Example: messages at 1.00 and 1.12 give 0.12, which is clamped to 0.05. A clock that runs
    // backwards gives 0, and a non-finite gap also gives 0.
    return std::isfinite(t) ? std::clamp(t, 0.0, 0.05) : 0.0;
}

void ControllerModel::bend(DeckModel& deck, double speed)
{
    const std::size_t i = std::size_t(deck.index());
    // The bend is speed times 0.04, limited to ±0.5. Example: speed 5 bends 0.2, and speed 20 is
    // clamped to 0.5.
    sendTo(deck, DeckCommand::jogBend(std::clamp(finiteOr0(speed) * 0.04, -0.5, 0.5)));
    // The bend time is recorded so that playerTick can release the bend once no new bend has
    // arrived for kPlayerBendRelease.
    lastBend_[i] = wallSeconds();
    bending_[i] = true;
}

void ControllerModel::playerTick()
{
    if (!host_)
        return;
    for (int i = 0; i < 4; ++i) {
        if (searching_[std::size_t(i)] == 0)
            continue;
        // Four seconds of track per second held, from wherever the deck
        // stands when the step is carried out.
        sendTo(host_->deck(i), DeckCommand::search(searching_[std::size_t(i)] * 4.0 / 30.0));
    }
    const double now = wallSeconds();
    for (int i = 0; i < 4; ++i) {
        // The release sends jogBend(0) once and clears the flag, so later ticks leave the deck
        // alone until the next bend.
        if (bending_[std::size_t(i)] && now - lastBend_[std::size_t(i)] > kPlayerBendRelease) {
            bending_[std::size_t(i)] = false;
            sendTo(host_->deck(i), DeckCommand::jogBend(0));
        }
    }
}

// --- Buttons.

void ControllerModel::playerButton(CDJButton button, bool down, DeckModel& deck, std::int64_t port,
                                   ControllerHost& host)
{
    using K = CDJButton::Kind;
    const int i = deck.index();
    const std::size_t di = std::size_t(i);
    const QString n = QString::number(i);
    ChannelModel& channel = host.mixer().channel(i);

    // Keys that act on both edges.
    switch (button.kind) {
    case K::search: {
        // Only the sign of amount matters here: the direction is 1, -1, or 0.
        const int dir = button.amount > 0 ? 1 : button.amount < 0 ? -1 : 0;
        searching_[di] = down ? dir : 0;
        // The port is recorded only while a nonzero search is held, so that updatePlayers can end
        // the search if this player leaves.
        searchingPort_[di] = down && dir != 0 ? std::optional(port) : std::nullopt;
        return;
    }
    case K::hotCue: {
        const int cue = button.step();
        // Only cues 0..7 are accepted, shown as letters A to H.
        if (cue < 0 || cue > 7)
            return;
        // While this port's delete key is held, a press deletes the cue and the release is
        // swallowed. Otherwise both edges are forwarded as hot cue commands. operator[] adds a
        // false entry for ports not seen before.
        if (erasing_[port]) {
            if (down) {
                deck.deleteHotCue(cue);
                echoCard(QStringLiteral("cue") + n, i, QStringLiteral("hot cue ") + QChar(u'A' + cue),
                         QStringLiteral("deleted"));
            }
            return;
        }
        sendTo(deck, DeckCommand::hotCue(cue, down));
        return;
    }
    case K::cue: deck.cue(down); return;
    case K::slipReverse: deck.setReverse(down); return;
    case K::hotCueCallDelete: erasing_[port] = down; return;
    default: break;
    }
    if (!down)
        return;

    auto keyText = [&](const QString& zero) {
        // A key shift of 0 shows the given zero label. Any other shift shows as signed text, such
        // as "+3" or "-2".
        return deck.keyShift() == 0 ? zero : formatText("%+d", deck.keyShift());
    };
    switch (button.kind) {
    case K::trackSearch:
        // A forward step loads the next browser track when one exists. A backward step, or a
        // forward step with no next track, returns to the start of the current track.
        if (button.amount >= 0 && loadNeighbour(deck, host))
            break;
        sendTo(deck, DeckCommand::seek(0));
        break;
    case K::beatJump: deck.beatJump(button.amount); break;
    case K::beatJumpBy: {
        const double beats = button.amount;
        // The magnitude becomes the deck's jump size and the sign chooses the direction. An amount
        // of 0 jumps forward with a size of 0.
        deck.setBeatJumpBeats(std::abs(beats));
        deck.beatJump(beats < 0 ? -1 : 1);
        break;
    }
    case K::beatLoop: {
        const double beats = button.amount;
        // Pressing the size that is already looping exits the loop. The 1e-9 tolerance absorbs
        // floating-point noise in the size comparison.
        if (deck.live().loopActive && std::abs(deck.autoLoopBeats() - beats) < 1e-9) {
            sendTo(deck, DeckCommand::reloopExit());
        } else {
            deck.setAutoLoopBeats(beats);
            deck.autoLoop();
        }
        break;
    }
    case K::keyShift:
        // The key shift is kept within ±12 semitone steps.
        deck.setKeyShift(std::clamp(deck.keyShift() + button.step(), -12, 12));
        echoCard(QStringLiteral("key") + n, i, QStringLiteral("key"), keyText(QStringLiteral("0")));
        break;
    case K::play: deck.playPause(); break;
    case K::tempoReset:
        deck.setTempoFader(0);
        echoCard(QStringLiteral("tempo") + n, i, QStringLiteral("deck ") + QString::number(i + 1) + QStringLiteral(" tempo"),
                 QStringLiteral("reset"));
        break;
    case K::tempoRange:
        deck.cycleTempoRange();
        echoCard(QStringLiteral("range") + n, i, QStringLiteral("tempo range"), tempoRangeLabel(deck.tempoRange()));
        break;
    case K::masterTempo:
        deck.setKeyLock(!deck.keyLock());
        echoCard(QStringLiteral("key") + n, i, QStringLiteral("master tempo"), onOff(deck.keyLock()));
        break;
    case K::keySync:
        host.keySync(i);
        echoCard(QStringLiteral("key") + n, i, QStringLiteral("key sync"), keyText(QStringLiteral("off")));
        break;
    case K::sync:
        channel.setSync(!channel.sync());
        echoCard(QStringLiteral("sync") + n, i, QStringLiteral("sync"), onOff(channel.sync()));
        break;
    case K::master:
        host.mixer().askTempoMaster(i);
        echoCard(QStringLiteral("sync") + n, i, QStringLiteral("sync"), QStringLiteral("master"));
        break;
    case K::jogMode:
        deck.setVinyl(!deck.vinyl());
        echoCard(QStringLiteral("jog") + n, i, QStringLiteral("jog mode"),
                 deck.vinyl() ? QStringLiteral("vinyl") : QStringLiteral("cdj"));
        break;
    case K::reverse: deck.setReverse(!deck.reverse()); break;
    case K::quantize: deck.setQuantize(!deck.quantize()); break;
    case K::slip: deck.setSlip(!deck.slip()); break;
    case K::loopIn: sendTo(deck, DeckCommand::loopIn()); break;
    case K::loopOut: sendTo(deck, DeckCommand::loopOut()); break;
    case K::reloopExit: sendTo(deck, DeckCommand::reloopExit()); break;
    case K::callNext:
    case K::callPrevious: {
        const int step = button.kind == K::callNext ? 1 : -1;
        // On an AI deck the call keys step through takes, and on other decks they call cues.
        if (deck.isAI()) {
            host.stepTake(step);
            echoCard(QStringLiteral("take"), i, QStringLiteral("take"),
                     step > 0 ? QStringLiteral("next") : QStringLiteral("previous"));
        } else {
            callCue(deck, step);
        }
        break;
    }
    case K::cueLoopDelete:
        // While a tour is running, the two memory keys step it back and forward. Otherwise they
        // drive the AI actions.
        if (host.tourStep() != ControllerHost::TourStep::none) {
            host.tourBack();
        } else {
            host.aiSecondary();
            echoCard(QStringLiteral("ai"), i, QStringLiteral("zelvo-0"),
                     host.generationBusy() ? QStringLiteral("cancel") : QStringLiteral("re-roll"));
        }
        break;
    case K::cueLoopMemory:
        if (host.tourStep() != ControllerHost::TourStep::none) {
            host.tourNext();
        } else {
            host.aiPrimary();
            echoCard(QStringLiteral("ai"), i, QStringLiteral("zelvo-0"), host.aiStepTitle());
        }
        break;
    case K::browsePress: {
        const std::optional<QUuid> selected = host.selectedTrack();
        // The selection is passed on even when it is empty. Only a selected track that resolves to
        // a record shows its title.
        host.load(selected, i);
        setBrowsedAt(0);
        if (selected) {
            if (const std::optional<TrackRecord> record = host.track(*selected))
                echoCard(QStringLiteral("load") + n, i, QStringLiteral("loaded on deck ") + QString::number(i + 1),
                         record->title.toLower());
        }
        break;
    }
    case K::back:
        host.setBrowseOpen(!host.browseOpen());
        setBrowsedAt(0);
        break;
    case K::tagTrack:
        if (const std::optional<QUuid> selected = host.selectedTrack()) {
            host.enqueue(*selected);
            echoCard(QStringLiteral("queue"), std::nullopt, QStringLiteral("queue"), QStringLiteral("added"));
        }
        break;
    case K::trackFilter: {
        using S = ControllerHost::BrowserSort;
        // Steps to the next browser order and wraps past harmony back to the enumeration's value
        // 0.
        const S next = S((int(host.browserSort()) + 1) % (int(S::harmony) + 1));
        host.setBrowserSort(next);
        echoCard(QStringLiteral("sort"), std::nullopt, QStringLiteral("order"), host.browserSortLabel(next).toLower());
        break;
    }
    case K::keyReset:
        deck.setKeyShift(0);
        echoCard(QStringLiteral("key") + n, i, QStringLiteral("key"), QStringLiteral("reset"));
        break;
    // These kinds already returned from the first switch. They are listed so that every kind
    // appears here.
    case K::search:
    case K::hotCue:
    case K::cue:
    case K::slipReverse:
    case K::hotCueCallDelete: break;
    }
}

bool ControllerModel::loadNeighbour(DeckModel& deck, ControllerHost& host)
{
    // Returns false when the deck is empty, when its track is not in the browser list, or when it
    // is the last entry. Otherwise the next track is selected and loaded onto this same deck.
    const std::vector<QUuid> list = host.browserTracks();
    if (!deck.track())
        return false;
    const auto found = std::find(list.begin(), list.end(), deck.track()->id);
    if (found == list.end() || found + 1 == list.end())
        return false;
    const QUuid next = *(found + 1);
    host.setSelectedTrack(next);
    host.load(next, deck.index());
    return true;
}

} // namespace zelvo
