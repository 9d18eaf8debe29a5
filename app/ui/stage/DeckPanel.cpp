/*
 * Builds one deck's stage panel in three columns: the jog display with cue and play keys and a
 * loop/jump read-out, a header (title, sync, master, mode keys, tempo percentage) above the pad
 * mirror, and the tempo fader with its range label. The small widgets read the models at paint
 * time and repaint when the models signal a change. Taps write to the deck, its mixer channel or
 * the mixer, and every lamp is set again from those models rather than flipped locally. When
 * StageSides is given, a touch on this deck starts a glow that a self-cancelling live-clock
 * subscription redraws. AudioDrop gets two handlers: one installs adapter files, the other imports
 * and loads tracks.
 */
#include "ui/stage/DeckPanel.h"

#include "state/AppModel.h"
#include "models/ChannelModel.h"
#include "models/DeckModel.h"
#include "models/MixerModel.h"
#include "platform/Scheduler.h"
#include "ui/kit/AudioDrop.h"
#include "ui/kit/Canvas.h"
#include "ui/kit/LiveClock.h"
#include "ui/kit/Palette.h"
#include "ui/kit/StageControls.h"
#include "ui/kit/ThemeViews.h"
#include "ui/stage/DeckCardPieces.h"
#include "ui/stage/DeckLane.h"
#include "ui/stage/DeckPanelFaces.h"
#include "ui/stage/Ghosts.h"
#include "ui/stage/JogDisplay.h"
#include "ui/stage/PadMirror.h"
#include "ui/stage/StageKeys.h"
#include "ui/stage/StagePresenters.h"
#include "ui/stage/StageSides.h"

#include <QBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <functional>

namespace zelvo {

namespace stage {

namespace {

// The rounded outline (radius 6) that both CueKey and PlayKey fill as their key face.
QPainterPath keyShape(const QRectF& r)
{
    QPainterPath path;
    path.addRoundedRect(r, 6, 6);
    return path;
}

// One line of text read from the models at paint time.
class TextView final : public QWidget {
public:
    using Read = std::function<std::pair<QString, QColor>()>;
    // Passing transparency for mouse events lets clicks fall through to the widget beneath. The
    // fixed size policy keeps the widget at its size hint, so a non-empty widest string fixes the
    // width while the text changes.
    TextView(QFont font, QString widest, Read read, Qt::Alignment align, QWidget* parent)
        : QWidget(parent), font_(std::move(font)), widest_(std::move(widest)), read_(std::move(read)), align_(align)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(font_);
        // With no widest string the width comes from the current text when the hint is asked for.
        // For example the title measures "deck 1", while the tempo read-out reserves room for
        // "-100.00%". Two pixels are added as slack.
        const QString probe = widest_.isEmpty() ? read_().first : widest_;
        return QSize(int(std::ceil(metrics.horizontalAdvance(probe))) + 2, int(std::ceil(metrics.height())));
    }
    QString text() const { return read_().first; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // The text and colour are read fresh on each paint, but a paint happens only when
        // something calls update(), so owners must connect the model signals.
        const auto [text, colour] = read_();
        QPainter painter(this);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(font_);
        painter.setPen(colour);
        // Vertical centring is added to whatever horizontal alignment was given.
        painter.drawText(QRectF(rect()), int(align_ | Qt::AlignVCenter) | Qt::TextSingleLine, text);
    }

private:
    QFont font_;
    QString widest_;
    Read read_;
    Qt::Alignment align_;
};

// The model's badge beside the title of its deck, with the red and cyan fringes.
class ModelBadge final : public QWidget {
public:
    explicit ModelBadge(QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(font());
        // Width is the text advance, 8 px of padding, and 2 px for the 1 px side insets that
        // paintEvent takes off. Height is the line height plus 2.
        return QSize(int(std::ceil(metrics.horizontalAdvance(text()))) + 8 + 2, int(std::ceil(metrics.height())) + 2);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        kit::PainterCanvas canvas(painter);
        // The lambda draws the plain badge, a bone rounded box with ink text, at the size Ghosts
        // hands it. Ghosts decides how that drawing is laid onto the widget.
        ghosts_.paint(canvas, QRectF(rect()).adjusted(1, 0, -1, 0), 1, 0.6, 1, devicePixelRatioF(),
                      [](QPainter& p, QSizeF size) {
                          const QRectF box(QPointF(0, 0), size);
                          QPainterPath path;
                          path.addRoundedRect(box, 3, 3);
                          p.fillPath(path, kit::Stage::bone());
                          // The badge's font and text are static, so this capture-free lambda can
                          // call them.
                          p.setFont(ModelBadge::font());
                          p.setPen(kit::Stage::ink());
                          p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, text());
                      });
    }

private:
    // sizeHint and the painter share these helpers, so the measured text is the drawn text.
    static QFont font() { return panelFont(9, QFont::Medium, true); }
    static QString text() { return QStringLiteral("zelvo-0"); }
    Ghosts ghosts_;
};

} // namespace

// ---- CueKey

CueKey::CueKey(DeckModel& deck, QWidget* parent) : QWidget(parent), deck_(deck)
{
    // Names carry the deck index, for example "deckPanel.0.cue" for the first deck.
    setObjectName(QStringLiteral("deckPanel.%1.cue").arg(deck.index()));
    setFixedSize(60, 26);
    // The lamp depends on the live loaded, playing and cueing flags, all published through
    // liveChanged.
    connect(&deck_, &DeckModel::liveChanged, this, [this] { update(); });
}

CueKey::~CueKey()
{
    // A key destroyed during a press still sends cue(false) to its deck.
    release();
}

void CueKey::paintEvent(QPaintEvent*)
{
    const DeckModel::Live& live = deck_.live();
    // Whether the key is lit is decided by transportLamps from the live transport flags, not by
    // the key's own press state.
    const bool lit = transportLamps(live.loaded, live.playing, live.cueing).cueLit;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.fillPath(keyShape(QRectF(rect())), lit ? kit::Stage::rbAmber() : kit::Stage::inkHigh());
    painter.setFont(panelFont(10, QFont::Medium, true));
    painter.setPen(lit ? kit::Stage::ink() : kit::Stage::bone());
    painter.drawText(QRectF(rect()), Qt::AlignCenter | Qt::TextSingleLine, QStringLiteral("cue"));
}

void CueKey::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // Any earlier hold is ended first, so each press pairs with exactly one cue(false). cue(true)
    // is skipped when the deck already reports cueing.
    release();
    // A non-null held_ marks a press in progress, and release() is the only place that clears it.
    held_ = &deck_;
    if (!deck_.live().cueing)
        deck_.cue(true);
    event->accept();
}

void CueKey::mouseMoveEvent(QMouseEvent*)
{
    // Cue-down again until the deck's published state shows it cueing.
    if (held_ && !held_->live().cueing)
        held_->cue(true);
}

void CueKey::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        release();
}

void CueKey::hideEvent(QHideEvent* event)
{
    // A hidden widget may never receive the release event, so hiding ends the hold.
    release();
    QWidget::hideEvent(event);
}

bool CueKey::event(QEvent* event)
{
    // Losing the mouse grab also means no release will arrive, so the hold ends here too.
    if (event->type() == QEvent::UngrabMouse)
        release();
    return QWidget::event(event);
}

void CueKey::release()
{
    if (!held_)
        return;
    // held_ is cleared before cue(false), so any release() reached again during that call returns
    // at once. The copy is tested in case the deck no longer exists.
    const QPointer<DeckModel> deck = held_;
    held_ = nullptr;
    if (deck)
        deck->cue(false);
}

// ---- PlayKey

PlayKey::PlayKey(DeckModel& deck, QWidget* parent) : QWidget(parent), deck_(deck)
{
    setObjectName(QStringLiteral("deckPanel.%1.play").arg(deck.index()));
    setFixedSize(60, 26);
    connect(&deck_, &DeckModel::liveChanged, this, [this] { update(); });
}

void PlayKey::paintEvent(QPaintEvent*)
{
    const bool playing = deck_.live().playing;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(keyShape(QRectF(rect())), playing ? kit::Stage::rbGreen() : kit::Stage::inkHigh());
    kit::PainterCanvas canvas(painter);
    // A 12×12 symbol square centred on the key. On a 60×26 key it starts at (24, 7).
    const QRectF symbol(QPointF(width() / 2.0 - 6, height() / 2.0 - 6), QSizeF(12, 12));
    // While playing, the key shows pause, the action a click would take.
    paintSymbol(canvas, playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"), symbol,
                playing ? kit::Stage::ink() : kit::Stage::bone());
}

void PlayKey::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // Records that the press began on this key; the release decides whether it counts as a click.
    down_ = true;
}

void PlayKey::mouseReleaseEvent(QMouseEvent* event)
{
    // A click needs a left press here and a left release inside the key, so dragging off the key
    // before letting go cancels it.
    const bool click = down_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    down_ = false;
    if (click)
        deck_.playPause();
}

// ---- LoopReadout

LoopReadout::LoopReadout(DeckModel& deck, QWidget* parent) : QWidget(parent), deck_(deck)
{
    setObjectName(QStringLiteral("deckPanel.%1.loop").arg(deck.index()));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // liveChanged matters because the loop value turns amber while loopActive is set.
    for (auto signal : {&DeckModel::autoLoopBeatsChanged, &DeckModel::beatJumpBeatsChanged, &DeckModel::liveChanged})
        connect(&deck_, signal, this, [this] { update(); });
}

QString LoopReadout::beats(double beats)
{
    // Formatting is delegated so this read-out shows beats in the same form as loopBeatsText.
    return loopBeatsText(beats);
}

QSize LoopReadout::sizeHint() const
{
    const QFontMetricsF value(panelFont(12, QFont::Bold, true));
    const QSizeF label = kit::stageText(QStringLiteral("loop"), 7, kit::Stage::ash()).size();
    // Each cell is as wide as the wider of "1/32" in the value font and the label. There are two
    // cells with a 10 px gap: if "1/32" measures 28 px, the hint is 66 px wide.
    const double cell = std::max(value.horizontalAdvance(QStringLiteral("1/32")), label.width());
    return QSize(int(std::ceil(2 * cell + 10)), int(std::ceil(label.height() + 1 + value.height())));
}

void LoopReadout::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    kit::PainterCanvas canvas(painter);
    const QFont valueFont = panelFont(12, QFont::Bold, true);
    // Inverts the size hint: the actual width minus the gap, split into two cells.
    const double cell = (width() - 10) / 2.0;
    // Only the loop cell changes colour, going amber while the deck reports an active loop; the
    // jump cell stays bone.
    const struct {
        QString label;
        QString value;
        QColor colour;
    } cells[2] = {
        {QStringLiteral("loop"), beats(deck_.autoLoopBeats()),
         deck_.live().loopActive ? kit::Stage::rbAmber() : kit::Stage::bone()},
        {QStringLiteral("jump"), beats(deck_.beatJumpBeats()), kit::Stage::bone()},
    };
    for (int i = 0; i < 2; ++i) {
        // The loop cell starts at 0, the jump cell one cell plus the 10 px gap to the right.
        const double x = i * (cell + 10);
        const kit::TextLine label = kit::stageText(cells[i].label, 7, kit::Stage::ash());
        // The small label is centred over its cell, and the value sits 1 px below it.
        label.draw(canvas, QPointF(x + (cell - label.size().width()) / 2, 0));
        const double y = label.size().height() + 1;
        canvas.drawText(QRectF(x, y, cell, height() - y), cells[i].value, valueFont, cells[i].colour,
                        Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine);
    }
}

} // namespace stage

// ---- DeckPanel

DeckPanel::DeckPanel(AppModel& model, DeckModel& deck, kit::UiEnv env, QWidget* parent, stage::StageSides* sides)
    : QWidget(parent), model_(model), deck_(deck), env_(env), sides_(sides)
{
    using namespace stage;
    namespace Stage = kit::Stage;
    const int index = deck.index();
    const QString name = QStringLiteral("deckPanel.%1").arg(index);
    setObjectName(name);
    setMinimumHeight(300);
    // The panel takes the height of the row it stands in (beside a taller
    // mixer card too); its columns keep their content at the top.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The mixer channel with the same index as this deck, used for the sync key.
    ChannelModel& channel = model.mixer().channel(index);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    // With no constraint, the layout does not fix the panel's own minimum or maximum size from its
    // contents.
    row->setSizeConstraint(QLayout::SetNoConstraint);
    row->setSpacing(12);

    // Column 1: the jog, cue and play, the loop read-out.
    auto* first = new QVBoxLayout;
    first->setSpacing(8);
    jog_ = new JogDisplay(model, deck, env, this);
    first->addWidget(jog_, 0, Qt::AlignHCenter);
    auto* transport = new QHBoxLayout;
    transport->setSpacing(8);
    transport->addWidget(new CueKey(deck, this));
    transport->addWidget(new PlayKey(deck, this));
    first->addLayout(transport);
    // The stretch pushes the loop read-out to the bottom of the first column.
    first->addStretch(1);
    first->addWidget(new LoopReadout(deck, this), 0, Qt::AlignHCenter);
    row->addLayout(first);

    // Column 2: the header's two rows, then the pads.
    auto* second = new QVBoxLayout;
    second->setSpacing(8);
    auto* header = new QVBoxLayout;
    header->setSpacing(5);
    auto* top = new QHBoxLayout;
    top->setSpacing(6);
    // The title has no widest string, so it is sized from its text. index + 1 makes deck 0 read
    // "deck 1".
    auto* title = new TextView(panelFont(12, QFont::Black, false), {},
                               [index] { return std::pair(QStringLiteral("deck %1").arg(index + 1), Stage::paper()); },
                               Qt::AlignLeft, this);
    title->setObjectName(name + QStringLiteral(".title"));
    top->addWidget(title);
    // The badge exists only for decks whose model reports isAI.
    if (deck.isAI()) {
        auto* badge = new ModelBadge(this);
        badge->setObjectName(name + QStringLiteral(".badge"));
        top->addWidget(badge);
    }
    top->addStretch(1);
    // Tapping flips the channel's sync. The lamp is not changed here but follows syncChanged
    // through refreshLamps.
    sync_ = new kit::LiveKey(env, QStringLiteral("sync"), channel.sync(), Stage::rbBlue(), 42, 18,
                             [&channel] { channel.setSync(!channel.sync()); }, this);
    sync_->setObjectName(name + QStringLiteral(".sync"));
    // Starts unlit; refreshLamps lights it from the engine's report of the master deck.
    master_ = new kit::LiveKey(env, QStringLiteral("master"), false, Stage::rbAmber(), 50, 18,
                               [this] {
                                   // Only the engine decides who is master; the lamp follows its report.
                                   model_.mixer().askTempoMaster(deck_.index());
                               },
                               this);
    master_->setObjectName(name + QStringLiteral(".master"));
    top->addWidget(sync_);
    top->addWidget(master_);
    header->addLayout(top);

    auto* modes = new QHBoxLayout;
    modes->setSpacing(6);
    // Each mode key toggles the deck's own flag. Its lamp is set back from the deck through the
    // change signals connected below.
    quantize_ = new kit::LiveKey(env, QStringLiteral("q"), deck.quantize(), Stage::rbRed(), 22, 16,
                                 [this] { deck_.setQuantize(!deck_.quantize()); }, this);
    slip_ = new kit::LiveKey(env, QStringLiteral("slip"), deck.slip(), Stage::rbBlue(), 34, 16,
                             [this] { deck_.setSlip(!deck_.slip()); }, this);
    lock_ = new kit::LiveKey(env, QStringLiteral("lock"), deck.keyLock(), Stage::rbAmber(), 36, 16,
                             [this] { deck_.setKeyLock(!deck_.keyLock()); }, this);
    // The range key is never lit; its label shows the current tempo range, and each tap steps to
    // the next range.
    range_ = new kit::LiveKey(env, tempoRangeKey(deck.tempoRange()), false, Stage::rbAmber(), 40, 16,
                              [this] { deck_.cycleTempoRange(); }, this);
    quantize_->setObjectName(name + QStringLiteral(".quantize"));
    slip_->setObjectName(name + QStringLiteral(".slip"));
    lock_->setObjectName(name + QStringLiteral(".lock"));
    range_->setObjectName(name + QStringLiteral(".range"));
    for (QWidget* key : {static_cast<QWidget*>(quantize_), static_cast<QWidget*>(slip_),
                         static_cast<QWidget*>(lock_), static_cast<QWidget*>(range_)})
        modes->addWidget(key);
    modes->addStretch(1);
    // The percentage reads the live tempo ratio. It is bone while the fader is off centre and ash
    // when the fader is exactly 0.
    auto* percent = new TextView(panelFont(11, QFont::DemiBold, true), QStringLiteral("-100.00%"),
                                 [this] {
                                     return std::pair(tempoPercentText(deck_.tempoRatio()),
                                                      deck_.tempoFader() != 0 ? Stage::bone() : Stage::ash());
                                 },
                                 Qt::AlignRight, this);
    percent->setObjectName(name + QStringLiteral(".percent"));
    modes->addWidget(percent);
    header->addLayout(modes);
    second->addLayout(header);
    pads_ = new PadMirror(model, deck, sides, env, this);
    // The pad mirror takes the spare height of the second column, which itself takes the spare
    // width of the row.
    second->addWidget(pads_, 1);
    row->addLayout(second, 1);

    // Column 3: the tempo fader.
    auto* third = new QVBoxLayout;
    third->setSpacing(4);
    third->addWidget(new kit::StageLabel(env, QStringLiteral("tempo"), 7, Stage::ash(), this), 0, Qt::AlignHCenter);
    // The fader reads and writes the deck's tempoFader over −1…1 through the binding.
    auto* fader = new kit::LiveFader(
        env, kit::Binding<double>{[this] { return deck_.tempoFader(); }, [this](double v) { deck_.setTempoFader(v); }},
        kit::Range{-1, 1}, 150, true, true, 0, this);
    fader->setObjectName(name + QStringLiteral(".tempoFader"));
    // Repaints the fader when the value changes from anywhere else, not just from dragging it.
    fader->repaintOn(&deck_, &DeckModel::tempoFaderChanged);
    third->addWidget(fader, 0, Qt::AlignHCenter);
    // "WIDE" reserves the width of the range label.
    auto* rangeLabel = new TextView(panelFont(8, QFont::Medium, true), QStringLiteral("WIDE"),
                                    [this] { return std::pair(tempoRangeKey(deck_.tempoRange()), Stage::ash()); },
                                    Qt::AlignHCenter, this);
    rangeLabel->setObjectName(name + QStringLiteral(".rangeLabel"));
    third->addWidget(rangeLabel, 0, Qt::AlignHCenter);
    third->addStretch(1);
    row->addLayout(third);

    // Every lamp-related signal re-runs the whole refresh rather than updating the one key that
    // changed.
    const auto lamps = [this] { refreshLamps(); };
    for (auto signal : {&DeckModel::quantizeChanged, &DeckModel::slipChanged, &DeckModel::keyLockChanged,
                        &DeckModel::tempoRangeChanged})
        connect(&deck_, signal, this, lamps);
    connect(&channel, &ChannelModel::syncChanged, this, lamps);
    // The master lamp depends on the engine's live report, not on any deck signal.
    connect(&model_, &AppModel::engineLiveChanged, this, lamps);
    // TextViews read at paint time but never repaint by themselves, so each one's sources must
    // call update().
    connect(&deck_, &DeckModel::tempoFaderChanged, percent, [percent] { percent->update(); });
    connect(&deck_, &DeckModel::tempoRangeChanged, percent, [percent] { percent->update(); });
    connect(&deck_, &DeckModel::tempoRangeChanged, rangeLabel, [rangeLabel] { rangeLabel->update(); });
    // Without sides, the panel has no touch glow and counts as always targeted.
    if (sides) {
        for (auto signal : {&StageSides::sidesChanged, &StageSides::connectedChanged})
            connect(sides, signal, this, [this] { update(); });
        connect(sides, &StageSides::touched, this, [this](int touched) {
            // Touches on other decks are ignored.
            if (touched == deck_.index())
                followTouch();
        });
    }
    // Brings lamps and the range label in line with the models once the connections exist.
    refreshLamps();

    kit::AudioDrop::attach(
        this, env,
        [this](const QList<QUrl>& adapters) {
            // Dropped adapter URLs become local paths; an empty list installs nothing.
            QStringList paths;
            for (const QUrl& url : adapters)
                paths.append(url.toLocalFile());
            if (!paths.isEmpty())
                model_.installAdapters(paths);
        },
        [this](const QList<QUrl>& urls) { return dropUrls(urls); });
}

DeckPanel::~DeckPanel()
{
    if (tick_ && env_.liveClock)
        env_.liveClock->unsubscribe(tick_);
}

void DeckPanel::refreshLamps()
{
    // Each lamp is re-read from the models, so calling this again is harmless.
    sync_->setLit(model_.mixer().channel(deck_.index()).sync());
    // Lit only when the engine's reported master deck index equals this deck's index.
    master_->setLit(model_.engineLive().masterDeck == deck_.index());
    quantize_->setLit(deck_.quantize());
    slip_->setLit(deck_.slip());
    lock_->setLit(deck_.keyLock());
    range_->setLabel(tempoRangeKey(deck_.tempoRange()));
}

bool DeckPanel::targeted() const
{
    // With no sides, or sides not connected, every panel counts as targeted; otherwise isTargeted
    // decides from the left and right decks.
    if (!sides_ || !sides_->connected())
        return true;
    return stage::isTargeted(deck_.index(), sides_->leftDeck(), sides_->rightDeck());
}

bool DeckPanel::dropUrls(const QList<QUrl>& urls)
{
    // Only the first imported track is loaded. Returning false tells the drop handler that nothing
    // was taken.
    const std::vector<TrackRecord> added = stage::importAdded(model_.library(), urls);
    if (added.empty())
        return false;
    // The load is the deck's own: it lands even when the panel goes first.
    deck_.load(added.front());
    return true;
}

double DeckPanel::glow() const
{
    // No glow without a scheduler to tell time or sides to record touches.
    if (!env_.scheduler || !sides_)
        return 0;
    // The glow strength is a function of the seconds since this deck's latest touch.
    return stage::touchGlow(env_.scheduler->uptime() - sides_->touchedAt(deck_.index()));
}

void DeckPanel::followTouch()
{
    update();
    // There is no tick without a clock or scheduler, or in snapshot mode. A touch during a running
    // tick reuses it, since the stop test reads the latest touch time each frame.
    if (!env_.liveClock || !env_.scheduler || env_.snapshotMode || tick_)
        return;
    // Redraw at 30 frames a second until the glow has gone, then stand still.
    tick_ = env_.liveClock->subscribe(30, [this](double) {
        update();
        // Stops once 0.7 s have passed since the deck's latest touch, or when the sides are gone.
        // tick_ is reset so the next touch can subscribe again.
        if (!sides_ || env_.scheduler->uptime() - sides_->touchedAt(deck_.index()) >= 0.7) {
            env_.liveClock->unsubscribe(tick_);
            tick_ = 0;
        }
    });
}

void DeckPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    kit::PainterCanvas canvas(painter);
    // Paints the glow on the panel itself, beneath the child widgets.
    stage::paintTouchGlow(canvas, QRectF(rect()), glow(), targeted());
}

} // namespace zelvo
