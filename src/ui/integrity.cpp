#include "ui/integrity.hpp"

#include <algorithm>
#include <string_view>

#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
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
}  // namespace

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
    for (int i = 0; i < kListColumns; ++i) {
        list_->setColumnWidth(i, kColumns[static_cast<std::size_t>(i)].width);
    }
    // The Status column takes what the others leave (80 at the default window size, less the
    // list's border), so that the list shows no horizontal scroll bar for a couple of pixels.
    QHeaderView* header = list_->horizontalHeader();
    header->resizeSection(kStatus, header->minimumSectionSize());
    header->setStretchLastSection(true);
    header->show();
}

void ProgressScreen::rebuild_list(const AppState& state) {
    show_report_problem(state);
    list_->clearContents();
    list_->setRowCount(static_cast<int>(state.tests.size()));
    int row = 0;
    for (const test_list::TestInfo& test : state.tests) {
        const std::array<QString, kListColumns> texts{QString::number(test.number), qstr(test.name),
                                                      qstr(test.details), QStringLiteral("-"),
                                                      qstr(test_list::status_word(test.status))};
        for (int column = 0; column < kListColumns; ++column) {
            list_->setItem(row, column,
                           new QTableWidgetItem(texts[static_cast<std::size_t>(column)]));
        }
        ++row;
    }
}

void ProgressScreen::refresh_rows(const AppState& state) {
    for (const std::uint8_t index : state.changed_rows) {
        if (index >= state.tests.size() || index >= list_->rowCount()) continue;
        const test_list::TestInfo& test = state.tests[index];
        if (QTableWidgetItem* number = list_->item(index, kNumber); number != nullptr) {
            number->setIcon(icon(status_icon_index(test.status)));
        }
        set_cell(list_, index, kDetails, qstr(test.details));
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
    if (failed) {
        // The first failed row is what the operator needs to see.
        for (std::size_t index = 0; index < state.tests.size(); ++index) {
            if (!test_list::is_failure(state.tests[index].status)) continue;
            if (QTableWidgetItem* item = list_->item(static_cast<int>(index), kNumber))
                list_->scrollToItem(item);
            break;
        }
        set_pictures("FAILURE", "FAILURE");
    } else {
        set_pictures("SUCCESS1", "SUCCESS2");
    }
    again_button_->show();
    unplug_label_->show();
    again_button_->setFocus(Qt::OtherFocusReason);
    show_report_problem(state);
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
