#include "ui/integrity.hpp"

#include <algorithm>
#include <string_view>

#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QTextLayout>
#include <QVBoxLayout>

#include "resources/nyra_resources.hpp"
#include "ui/ui_common.hpp"

namespace nyra_test_gui::ui {

namespace {
constexpr int kInset = 20;
constexpr int kMinWidth = 300;
constexpr int kMinHeight = 150;
constexpr int kHeaderHeight = 90;
constexpr int kSidePictureWidth = 150;
constexpr int kTitleWidth = 200;
constexpr QSize kHeaderPicture{148, 81};
constexpr int kFooterHeight = 50;
constexpr int kAroundFooter = 10;
constexpr int kHintHeight = 25;
constexpr const char* kHintText = "Your screen may flash multiple times.";
constexpr int kFooterItemHeight = 35;
constexpr int kPhaseWidth = 300;
constexpr int kUnplugWidth = 300;
constexpr int kRightOfUnplug = 10;
constexpr int kButtonWidth = 200;
constexpr int kTitleFont = 35;
constexpr int kTextFont = 23;
constexpr int kSmallFont = 16;
constexpr int kIconSide = 16;
// The selected row's text under the list: up to three lines in a pane below the list's frame.
constexpr int kRowTextLines = 3;
constexpr int kRowTextPadding = 4;

struct Column {
    const char* header;
    int width;
};
constexpr std::array<Column, kListColumns> kColumns{{
    // Duration takes ten pixels of Number's room so that its widest text, "59999 ms", is not
    // cut short; the number with its icon needs less than 50.
    {"Number", 50},
    {"Name", 150},
    {"Details", 250},
    {"Duration", 70},
    {"Status", 80},
}};
enum ColumnIndex { kNumber = 0, kName = 1, kDetails = 2, kDuration = 3, kStatus = 4 };

/// Image-list order; the index is what status_icon_index returns.
constexpr std::array<const char*, 5> kIconNames{"WAITING", "SUCCESS", "ERROR", "PROGRESS",
                                                "SKIPPED"};

/// Icon index by RowStatus alternative (Pending, Running, Skipped, Success, Failure).
constexpr std::array<int, std::variant_size_v<test_list::RowStatus>> kIconByStatus{0, 3, 4, 1, 2};

const QColor kPassedBackground{200, 255, 200};
const QColor kFailedBackground{255, 200, 200};

QString qstr(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void set_cell(QTableWidget* list, int row, int column, const QString& text) {
    if (QTableWidgetItem* item = list->item(row, column); item != nullptr) item->setText(text);
}

int text_height(const QFont& font, int at_least) {
    return std::max(at_least, QFontMetrics(font).height());
}

/// A cell's text, with the whole of it in its tooltip (the cell may be too narrow for it).
void set_cell_with_tooltip(QTableWidget* list, int row, int column, const QString& text) {
    if (QTableWidgetItem* item = list->item(row, column); item != nullptr) {
        item->setText(text);
        item->setToolTip(text);
    }
}

QString cell_text(const QTableWidget* list, int row, int column) {
    const QTableWidgetItem* item = list->item(row, column);
    return item == nullptr ? QString() : item->text();
}

/// "4 Firmware Update (Best) — Unit did not come back", or the status word for a row without
/// details.
QString row_summary(const QTableWidget* list, int row) {
    QString details = cell_text(list, row, kDetails);
    if (details.isEmpty()) details = cell_text(list, row, kStatus);
    return QStringLiteral("%1 %2 \u2014 %3")
        .arg(cell_text(list, row, kNumber), cell_text(list, row, kName), details);
}

int selected_row(const QTableWidget* list) {
    const QModelIndexList rows = list->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

/// What the widest status word needs, with the item view's text margins on both sides.
int status_words_width(const QTableWidget* list) {
    const QFontMetrics metrics(list->font());
    const int margins =
        2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1);
    int widest = 0;
    namespace status = test_list::status;
    const std::array<test_list::RowStatus, 5> every{status::Pending{}, status::Running{},
                                                    status::Skipped{}, status::Success{},
                                                    status::Failure{}};
    for (const test_list::RowStatus& word : every) {
        widest = std::max(widest, metrics.horizontalAdvance(qstr(test_list::status_word(word))));
    }
    return widest + margins;
}
}  // namespace

QString clamp_lines(const QString& text, const QFont& font, int width, int max_lines) {
    if (text.isEmpty() || max_lines < 1) return {};
    width = std::max(width, 1);
    QString flowing = text;
    flowing.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
    flowing.replace(QLatin1Char('\n'), QChar::LineSeparator);
    const QFontMetrics metrics(font);
    QTextLayout layout(flowing, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        const int start = line.textStart();
        const bool more = start + line.textLength() < flowing.size();
        if (more && lines.size() + 1 == max_lines) {
            // The last line that fits takes the rest, cut short with an ellipsis.
            QString rest = flowing.mid(start);
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            lines << metrics.elidedText(rest.trimmed(), Qt::ElideRight, width);
            break;
        }
        lines << flowing.mid(start, line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines.join(QLatin1Char('\n'));
}

ClampedLabel::ClampedLabel(int max_lines, QWidget* parent)
    : QLabel(parent), max_lines_(std::max(1, max_lines)) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The width comes from the layout; the text is broken to fit it.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    reflow();
}

void ClampedLabel::set_full_text(const QString& text) {
    full_text_ = text;
    reflow();
}

void ClampedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    reflow();
}

void ClampedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ContentsRectChange) {
        reflow();
    }
}

void ClampedLabel::reflow() {
    const QMargins margins = contentsMargins();
    const int height = max_lines_ * QFontMetrics(font()).lineSpacing() + margins.top() +
                       margins.bottom() + 2 * frameWidth();
    if (maximumHeight() != height || minimumHeight() != height) setFixedHeight(height);
    const QString shown = clamp_lines(full_text_, font(), contentsRect().width(), max_lines_);
    if (text() != shown) QLabel::setText(shown);
    setToolTip(full_text_);
}

int status_icon_index(const test_list::RowStatus& status) {
    return kIconByStatus.at(status.index());
}

ProgressScreen::ProgressScreen(QFrame* frame)
    : layout_(new QVBoxLayout(frame)),
      header_layout_(nullptr),
      footer_layout_(nullptr),
      header_frame_(new QFrame(frame)),
      left_picture_(new QLabel(header_frame_)),
      title_(new QLabel(QStringLiteral("Nyra Integrity"), header_frame_)),
      right_picture_(new QLabel(header_frame_)),
      list_(new QTableWidget(frame)),
      row_text_(new ClampedLabel(kRowTextLines, frame)),
      footer_frame_(new QFrame(frame)),
      phase_label_(new QLabel(QStringLiteral("Idle"), footer_frame_)),
      unplug_label_(
          new QLabel(QStringLiteral("Unplug and press space to continue."), footer_frame_)),
      again_button_(new QPushButton(QStringLiteral("Test again."), footer_frame_)),
      hint_(new QLabel(QString::fromUtf8(kHintText), frame)) {
    frame->setMinimumSize(kMinWidth, kMinHeight);
    const QFont title_font = ui_font(kTitleFont);
    const QFont text_font = ui_font(kTextFont);
    const QFont small_font = ui_font(kSmallFont);

    // Header: picture, title, picture, centred in the row.
    header_frame_->setFrameShape(QFrame::NoFrame);
    header_frame_->setFixedHeight(kHeaderHeight);
    for (QLabel* picture : {left_picture_, right_picture_}) {
        picture->setFixedSize(kSidePictureWidth, kHeaderHeight);
        picture->setAlignment(Qt::AlignCenter);
    }
    title_->setFont(title_font);
    title_->setAlignment(Qt::AlignCenter);
    title_->setFixedHeight(kHeaderHeight);
    // 200 wide; wider only when the installed font needs it to show the whole title.
    title_->setMinimumWidth(kTitleWidth);
    title_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    header_layout_ = new QHBoxLayout(header_frame_);
    header_layout_->setContentsMargins(0, 0, 0, 0);
    header_layout_->setSpacing(0);
    header_layout_->addStretch(1);
    header_layout_->addWidget(left_picture_);
    header_layout_->addWidget(title_);
    header_layout_->addWidget(right_picture_);
    header_layout_->addStretch(1);

    // Report-style list; columns come with set_up_list.
    list_->setColumnCount(0);
    list_->setShowGrid(true);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setFocusPolicy(Qt::StrongFocus);
    list_->setWordWrap(false);
    list_->setTextElideMode(Qt::ElideRight);
    list_->setIconSize(QSize(kIconSide, kIconSide));
    list_->verticalHeader()->hide();
    list_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    list_->verticalHeader()->setDefaultSectionSize(
        std::max(kIconSide, QFontMetrics(list_->font()).height()) + 6);
    list_->horizontalHeader()->setStretchLastSection(false);
    list_->horizontalHeader()->setHighlightSections(false);
    list_->horizontalHeader()->hide();
    selection_changed_ = QObject::connect(list_, &QTableWidget::itemSelectionChanged, list_,
                                          [this] { show_selected_row(); });

    row_text_->setFont(small_font);
    row_text_->setFrameShape(QFrame::StyledPanel);
    row_text_->setContentsMargins(kRowTextPadding, kRowTextPadding, kRowTextPadding,
                                  kRowTextPadding);
    row_text_->hide();

    // Footer: elapsed time at the start; unplug hint and button at the end.
    footer_frame_->setFrameShape(QFrame::NoFrame);
    footer_frame_->setFixedHeight(kFooterHeight);
    phase_label_->setFont(text_font);
    phase_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    phase_label_->setMaximumWidth(kPhaseWidth);
    phase_label_->setFixedHeight(kFooterItemHeight);
    phase_label_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    unplug_label_->setFont(small_font);
    unplug_label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    unplug_label_->setMaximumWidth(kUnplugWidth);
    unplug_label_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Two lines fit the footer when the default window is too narrow for one.
    unplug_label_->setWordWrap(true);
    unplug_label_->hide();
    again_button_->setFont(text_font);
    again_button_->setMaximumWidth(kButtonWidth);
    again_button_->setFixedHeight(kFooterItemHeight);
    again_button_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    again_button_->setAutoDefault(false);
    again_button_->hide();
    footer_layout_ = new QHBoxLayout(footer_frame_);
    footer_layout_->setContentsMargins(0, 0, 0, 0);
    footer_layout_->setSpacing(0);
    footer_layout_->addWidget(phase_label_);
    footer_layout_->addStretch(1);
    footer_layout_->addWidget(unplug_label_);
    footer_layout_->addSpacing(kRightOfUnplug);
    footer_layout_->addWidget(again_button_);

    hint_->setFont(text_font);
    hint_->setAlignment(Qt::AlignCenter);
    hint_->setFixedHeight(text_height(text_font, kHintHeight));

    layout_->setContentsMargins(kInset, kInset, kInset, kInset);
    layout_->setSpacing(0);
    layout_->addWidget(header_frame_);
    layout_->addWidget(list_, 1);
    layout_->addWidget(row_text_);
    layout_->addSpacing(kAroundFooter);
    layout_->addWidget(footer_frame_);
    layout_->addSpacing(kAroundFooter);
    layout_->addWidget(hint_);
}

void ProgressScreen::set_up_list() {
    for (std::size_t i = 0; i < kIconNames.size(); ++i) {
        icons_[i] = QIcon(QPixmap::fromImage(nyra_load_image(QString::fromUtf8(kIconNames[i]))));
    }
    list_->setColumnCount(kListColumns);
    QStringList headers;
    for (const Column& column : kColumns) headers << QString::fromUtf8(column.header);
    list_->setHorizontalHeaderLabels(headers);
    QHeaderView* header = list_->horizontalHeader();
    header->setStretchLastSection(false);
    for (int i = 0; i < kListColumns; ++i) {
        list_->setColumnWidth(i, kColumns[static_cast<std::size_t>(i)].width);
    }
    // Status gives the list's border back, so that at the default window size Details has its
    // 250 and the list no horizontal scroll bar; it is never narrower than its words need.
    const int status_width =
        std::max({kColumns[kStatus].width - 2 * list_->frameWidth(), status_words_width(list_),
                  header->sectionSizeHint(kStatus)});
    list_->setColumnWidth(kStatus, status_width);
    // Details takes what the list gains when the window is widened (and gives way first when
    // it is narrower, or when a vertical scroll bar needs room): the text that may be long.
    header->setSectionResizeMode(kDetails, QHeaderView::Stretch);
    header->show();
}

ProgressScreen::~ProgressScreen() {
    QObject::disconnect(selection_changed_);
}

void ProgressScreen::rebuild_list(const AppState& state) {
    show_report_problem(state);
    result_shown_ = false;
    list_->clearSelection();
    list_->clearContents();
    list_->setRowCount(static_cast<int>(state.tests.size()));
    int row = 0;
    for (const test_list::TestInfo& test : state.tests) {
        const std::array<QString, kListColumns> texts{QString::number(test.number), qstr(test.name),
                                                      qstr(test.details), QStringLiteral("-"),
                                                      qstr(test_list::status_word(test.status))};
        for (int column = 0; column < kListColumns; ++column) {
            auto* item = new QTableWidgetItem(texts[static_cast<std::size_t>(column)]);
            if (column == kName || column == kDetails) item->setToolTip(item->text());
            list_->setItem(row, column, item);
        }
        ++row;
    }
    show_selected_row();
}

void ProgressScreen::refresh_rows(const AppState& state) {
    for (const std::uint8_t index : state.changed_rows) {
        if (index >= state.tests.size() || index >= list_->rowCount()) continue;
        const test_list::TestInfo& test = state.tests[index];
        if (QTableWidgetItem* number = list_->item(index, kNumber); number != nullptr) {
            number->setIcon(icon(status_icon_index(test.status)));
        }
        set_cell_with_tooltip(list_, index, kDetails, qstr(test.details));
        set_cell(list_, index, kDuration, qstr(test_list::duration_text(test.duration)));
        set_cell(list_, index, kStatus, qstr(test_list::status_word(test.status)));
    }
    // The list follows the run: the test running now stays in view, also below the fold.
    for (std::size_t index = 0; index < state.tests.size(); ++index) {
        if (std::holds_alternative<test_list::status::Running>(state.tests[index].status) &&
            static_cast<int>(index) < list_->rowCount()) {
            if (QTableWidgetItem* item = list_->item(static_cast<int>(index), kNumber))
                list_->scrollToItem(item);
        }
    }
}

void ProgressScreen::set_phase_text(const AppState& state, orvik_core::Instant now) {
    phase_label_->setText(QString::fromStdString(phase_text(state.run_phase, now)));
}

void ProgressScreen::set_pictures(const char* left, const char* right) {
    const qreal ratio = left_picture_->devicePixelRatioF();
    left_picture_->setPixmap(
        scaled_pixmap(nyra_load_image(QString::fromUtf8(left)), kHeaderPicture, ratio));
    right_picture_->setPixmap(
        scaled_pixmap(nyra_load_image(QString::fromUtf8(right)), kHeaderPicture, ratio));
    pictures_shown_ = true;
}

void ProgressScreen::show_in_progress() {
    set_pictures("IN_PROGRESS", "IN_PROGRESS");
}

void ProgressScreen::present_result(const AppState& state) {
    const bool failed = std::ranges::any_of(state.tests, [](const test_list::TestInfo& test) {
        return test_list::is_failure(test.status);
    });
    QPalette palette = list_->palette();
    palette.setColor(QPalette::Base, failed ? kFailedBackground : kPassedBackground);
    list_->setPalette(palette);
    // The pane under the list continues it: the list's colour, its border below the list's.
    row_text_->setStyleSheet(
        QStringLiteral("QLabel { background-color: %1; border: 1px solid palette(mid); "
                       "border-top: none; }")
            .arg(palette.color(QPalette::Base).name()));
    set_pictures(failed ? "FAILURE" : "SUCCESS1", failed ? "FAILURE" : "SUCCESS2");
    again_button_->show();
    unplug_label_->show();
    // The button keeps the focus, so that space continues; the selection needs none.
    again_button_->setFocus(Qt::OtherFocusReason);
    show_report_problem(state);

    result_shown_ = true;
    const auto first_failure = std::ranges::find_if(
        state.tests,
        [](const test_list::TestInfo& test) { return test_list::is_failure(test.status); });
    const int first_failed_row = first_failure == state.tests.end()
                                     ? -1
                                     : static_cast<int>(first_failure - state.tests.begin());
    if (first_failed_row >= 0 && first_failed_row < list_->rowCount()) {
        // What the operator needs to read: the first failed row, selected, in view, and its
        // whole text under the list.
        list_->selectRow(first_failed_row);
        show_selected_row();
        // In the middle of the list where it can be, with the rows around it.
        list_->scrollToItem(list_->item(first_failed_row, kNumber),
                            QAbstractItemView::PositionAtCenter);
    } else {
        list_->clearSelection();
        show_selected_row();
        // A passed run ends on its last row, shown whole.
        if (QTableWidgetItem* last = list_->item(list_->rowCount() - 1, kNumber)) {
            list_->doItemsLayout();
            list_->scrollToItem(last);
        }
    }
}

void ProgressScreen::show_selected_row() {
    const int row = result_shown_ ? selected_row(list_) : -1;
    if (row >= 0) row_text_->set_full_text(row_summary(list_, row));
    row_text_->setVisible(row >= 0);
    // The list's height is settled before it scrolls, or the row could end up below its fold.
    layout_->activate();
    if (QTableWidgetItem* item = row >= 0 ? list_->item(row, kNumber) : nullptr) {
        // Rows added in this same tick are not laid out (nor the scroll range set) until the
        // event loop runs: lay them out now, or the scroll would stop short.
        list_->doItemsLayout();
        list_->scrollToItem(item);
    }
}

void ProgressScreen::show_report_problem(const AppState& state) {
    using nyra_manager::ReportFate;
    const auto fate = state.report ? state.report->fate : ReportFate::Uploaded;
    if (fate != ReportFate::Lost && fate != ReportFate::NotBuilt && fate != ReportFate::Refused) {
        hint_->setText(QString::fromUtf8(kHintText));
        hint_->setStyleSheet({});
        hint_->setToolTip({});
        return;
    }
    // The run's record did not reach the service and may be gone: the operator must see it,
    // in place of the hint, for as long as the result is shown.
    const QString text = fate == ReportFate::Refused
                             ? QStringLiteral("The service refused this run's report.")
                             : QStringLiteral("The report of this run was lost.");
    hint_->setText(text);
    hint_->setStyleSheet(QStringLiteral("color: #b00020; font-weight: bold;"));
    hint_->setToolTip(qstr(state.report->detail));
}

}  // namespace nyra_test_gui::ui
