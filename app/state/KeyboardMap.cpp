/*
 * Turns application-wide key presses and releases into deck, mixer, performance and tour actions.
 * A KeyboardFilter installed on the QApplication sees key events, lets them pass while a modal
 * dialog, popup or editable text field should get them, turns each into a KeyStroke and hands it
 * to AppModel::tourKey while the tour shows or to AppModel::handleKey otherwise. Those return true
 * to consume the key and false to let Qt deliver it as usual. installKeyboard needs a QApplication
 * to exist; once it has installed a filter, later calls do nothing.
 */
#include "state/KeyboardMap.h"

#include "state/AppModel.h"
#include "audio/DeckCommand.h"
#include "models/ChannelModel.h"
#include "models/DeckModel.h"
#include "models/MixerModel.h"
#include "models/TransitionModel.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <algorithm>
#include <optional>

namespace zelvo {
namespace {

// Maps the few Qt keys the handlers switch on to KeyStroke codes; every other key becomes kOther,
// and handlers then go by its characters instead.
int codeOf(int key)
{
    switch (key) {
    case Qt::Key_Return: return KeyStroke::kReturn;
    case Qt::Key_Space: return KeyStroke::kSpace;
    case Qt::Key_Enter: return KeyStroke::kEnter;
    case Qt::Key_Escape: return KeyStroke::kEscape;
    case Qt::Key_Left: return KeyStroke::kLeft;
    case Qt::Key_Right: return KeyStroke::kRight;
    default: return KeyStroke::kOther;
    }
}

// These keys get no characters from KeyStroke::from when they type no text, so handleKey finds
// nothing to act on and passes them back to Qt; key code 0 and Key_unknown are treated the same
// way.
bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_unknown:
    case 0:
        return true;
    default:
        return false;
    }
}

// Editing text: the focus is a writable line, text, spin or editable combo box.
bool editingText()
{
    QWidget* focus = QApplication::focusWidget();
    if (!focus)
        return false;
    if (auto* line = qobject_cast<QLineEdit*>(focus))
        return !line->isReadOnly();
    if (auto* text = qobject_cast<QTextEdit*>(focus))
        return !text->isReadOnly();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(focus))
        return !plain->isReadOnly();
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(focus))
        return !spin->isReadOnly();
    if (auto* combo = qobject_cast<QComboBox*>(focus))
        return combo->isEditable();
    return false;
}

// A popup has the keyboard: an open menu (menu bar, context menu), a combo
// box's list or another popup window, or a widget that grabbed the keyboard.
// Qt hands such a popup the keys that reach the window below it; the popup
// tracks them itself, as a modal dialog does.
bool popupHasKeys()
{
    return QApplication::activePopupWidget() || QWidget::keyboardGrabber();
}

// The deck and hot-cue slot of a hot-cue key.
struct HotCueKey {
    int deck;
    int slot;
};

// The index in each string is the hot-cue slot, so 'w' gives deck 0 slot 5 and '9' gives deck 1
// slot 2; a character in neither string yields nullopt. The match is case-sensitive, so a shifted
// letter does not match.
std::optional<HotCueKey> hotCueKey(QChar c)
{
    static const QString deck1 = QStringLiteral("1234qwer");
    static const QString deck2 = QStringLiteral("7890uiop");
    if (const qsizetype i = deck1.indexOf(c); i >= 0)
        return HotCueKey{0, int(i)};
    if (const qsizetype i = deck2.indexOf(c); i >= 0)
        return HotCueKey{1, int(i)};
    return std::nullopt;
}

void sendTo(DeckModel& deck, const DeckCommand& command)
{
    deck.send(command);
}

} // namespace

// down is true only for KeyPress, so every release has down false. Characters come, in order, from
// back-tab, then the event's text, then a private-use character for a non-modifier key with no
// text; a modifier key with no text leaves characters empty.
KeyStroke KeyStroke::from(const QKeyEvent& event)
{
    KeyStroke key;
    key.down = event.type() == QEvent::KeyPress;
    key.repeat = event.isAutoRepeat();
    key.code = codeOf(event.key());
    key.shift = event.modifiers().testFlag(Qt::ShiftModifier);
    key.command = event.modifiers().testFlag(Qt::ControlModifier);
    if (event.key() == Qt::Key_Backtab)
        key.characters = QString(QChar(0x19)); // its own back-tab character, never Tab
    else if (!event.text().isEmpty())
        key.characters = event.text();
    else if (!isModifierKey(event.key()))
        key.characters = QString(QChar(0xF700 + (event.key() & 0xFF))); // private use: a key that types nothing
    return key;
}

KeyboardFilter::KeyboardFilter(AppModel& app, QObject* parent) : QObject(parent), app_(&app) {}

bool KeyboardFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    // Qt hands one key event to the window and then up the widget chain; act
    // once, on the window's delivery.
    if (!watched->isWindowType())
        return false;
    AppModel* app = app_.data();
    if (!app)
        return false;
    // Each of these owns the keyboard while active, so returning false leaves the key to Qt's
    // normal delivery and no deck action runs.
    if (QApplication::activeModalWidget() || popupHasKeys() || editingText())
        return false;
    const KeyStroke key = KeyStroke::from(*static_cast<QKeyEvent*>(event));
    // The tour takes precedence: while it shows, handleKey is never reached.
    return app->tour().showing() ? app->tourKey(key) : app->handleKey(key);
}

void AppModel::installKeyboard()
{
    // Keys come only to a widget application.
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    // keyMonitor_ stops a second call from installing a second filter that would act on each key
    // twice; with only a core application nothing is installed.
    if (keyMonitor_ || !application)
        return;
    // Parented to the application, which therefore owns and deletes the filter.
    auto* filter = new KeyboardFilter(*this, application);
    application->installEventFilter(filter);
    keyMonitor_ = filter;
}

// Control chords still pass to Qt. Releases and repeats are swallowed rather than passed, so no
// key reaches a deck or widget while the tour is up. Only presses step the tour: Return, Space,
// Enter and Right go forward, Left goes back, Escape ends it; any other key is consumed and
// ignored.
bool AppModel::tourKey(const KeyStroke& key)
{
    if (key.command)
        return false;
    if (!key.down || key.repeat)
        return true;
    switch (key.code) {
    case KeyStroke::kReturn:
    case KeyStroke::kSpace:
    case KeyStroke::kEnter:
    case KeyStroke::kRight:
        tour_->next();
        break;
    case KeyStroke::kEscape:
        tour_->finish();
        break;
    case KeyStroke::kLeft:
        tour_->back();
        break;
    default:
        break;
    }
    return true;
}

// Returns true for keys it used and false to let Qt deliver them. Hot-cue keys and z/n act on
// press and release; keys in downKeys act on press and swallow their release; other characters
// only handle Return, Left and Right presses and pass the rest.
bool AppModel::handleKey(const KeyStroke& key)
{
    if (key.command)
        return false;
    // Holding a key acts once; X11's repeated releases go with the repeats.
    if (key.repeat)
        return true;
    const QString character = key.character();
    // A key with no characters, such as a lone modifier, goes back to Qt.
    if (character.isEmpty())
        return false;
    const QChar c = character.front();
    const bool down = key.down;
    DeckModel& deck1 = deck(0);
    DeckModel& deck2 = deck(1);

    if (const std::optional<HotCueKey> hot = hotCueKey(c)) {
        // The command carries down, so a hot cue gets both its press and its release, as the
        // on-screen pads do through pressPad.
        sendTo(deck(hot->deck), DeckCommand::hotCue(hot->slot, down));
        return true;
    }
    // Keys acting on both edges.
    switch (c.unicode()) {
    case 'z':
        deck1.cue(down);
        return true;
    case 'n':
        deck2.cue(down);
        return true;
    default:
        break;
    }
    static const QString downKeys = QStringLiteral("xasdfcmjkl;bvghty[],./=+\t");
    // Releases of keys outside this set are not consumed, so they reach Qt as usual.
    if (!downKeys.contains(c)) {
        if (!down)
            return false;
        switch (key.code) {
        case KeyStroke::kReturn:
            // Return loads the selected track into deck 0, or deck 1 with Shift; with no track
            // selected the key is still consumed.
            if (selectedTrack_)
                performance_->load(*selectedTrack_, key.shift ? 1 : 0);
            return true;
        case KeyStroke::kRight:
            // Each press moves the crossfader by 0.1 within -1..1; from 0.95, Right gives 1.0
            // rather than 1.05.
            mixer_->setCrossfader(std::min(mixer_->crossfader() + 0.1, 1.0));
            return true;
        case KeyStroke::kLeft:
            mixer_->setCrossfader(std::max(mixer_->crossfader() - 0.1, -1.0));
            return true;
        default:
            return false;
        }
    }
    // The press already acted; consuming the release keeps it from reaching a widget.
    if (!down)
        return true;
    switch (c.unicode()) {
    case 'x': deck1.playPause(); break;
    case 'a': deck1.beatJump(-1.0); break;
    case 's': deck1.beatJump(1.0); break;
    case 'd': deck1.autoLoop(); break;
    case 'f': sendTo(deck1, DeckCommand::reloopExit()); break;
    // Toggles sync on mixer channel 0; 'b' does the same for channel 1.
    case 'c': mixer_->channel(0).setSync(!mixer_->channel(0).sync()); break;
    case 'm': deck2.playPause(); break;
    case 'j': deck2.beatJump(-1.0); break;
    case 'k': deck2.beatJump(1.0); break;
    case 'l': deck2.autoLoop(); break;
    case ';': sendTo(deck2, DeckCommand::reloopExit()); break;
    case 'b': mixer_->channel(1).setSync(!mixer_->channel(1).sync()); break;
    // Passes deck index 1 without Shift and 0 with it, the same argument pressPad gives keySync.
    case 'v': performance_->keySync(key.shift ? 0 : 1); break;
    case 'g': outpaint_->fork(true); break;
    case 'h': outpaint_->drop(); break;
    case 't': outpaint_->extend(false); break;
    case 'y': performance_->reroll(); break;
    case '[': performance_->stepTake(-1); break;
    case ']': performance_->stepTake(1); break;
    case ',': transition_->mix(0); break;
    case '.': transition_->mix(1); break;
    case '/': performance_->loadNext(); break;
    case '=':
    case '+':
        if (selectedTrack_)
            performance_->enqueue(*selectedTrack_);
        break;
    // Tab toggles the browser.
    case '\t': setBrowseOpen(!browseOpen_); break;
    default: break;
    }
    return true;
}

// A null link falls back to a ShellPerformance, so after this call performance_ is never null and
// performance() can dereference it.
void AppModel::setPerformanceLink(std::unique_ptr<PerformanceLink> link)
{
    performance_ = link ? std::move(link) : std::make_unique<ShellPerformance>();
}

PerformanceLink& AppModel::performance() const
{
    return *performance_;
}

} // namespace zelvo
