#pragma once
// The test progress screen: header pictures around the title, the list of tests, the run's
// elapsed time, and after the run the result colours, the selected row's whole text under the
// list and the "Test again." button.

#include <array>

#include <QIcon>
#include <QLabel>
#include <QString>

#include "orvik_core/clock.hpp"
#include "state.hpp"
#include "test_list.hpp"

class QFont;
class QFrame;
class QHBoxLayout;
class QPushButton;
class QTableWidget;
class QVBoxLayout;

namespace nyra_test_gui::ui {

/// Index of a status's icon in the list's image list: 0 WAITING (Pending), 1 SUCCESS,
/// 2 ERROR (Failure), 3 PROGRESS (Running), 4 SKIPPED.
int status_icon_index(const test_list::RowStatus& status);

inline constexpr int kListColumns = 5;

/// `text` broken into lines of at most `width` pixels in `font` (at word boundaries where it
/// can), at most `max_lines` of them; when more would be needed the last line ends with "…".
/// Lines are joined with '\n'.
QString clamp_lines(const QString& text, const QFont& font, int width, int max_lines);

/// A label that shows its text on at most a few lines of its width, the last one elided when
/// the text needs more; the whole text is in its tooltip. It keeps the height of those lines
/// whatever its text, so that a shorter or longer text never moves what is around it.
class ClampedLabel final : public QLabel {
  public:
    ClampedLabel(int max_lines, QWidget* parent);
    void set_full_text(const QString& text);
    const QString& full_text() const { return full_text_; }
    int max_lines() const { return max_lines_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void reflow();

    int max_lines_;
    QString full_text_;
};

class ProgressScreen {
  public:
    /// Builds the screen inside `frame`: list without columns, "Idle" in the footer, the unplug
    /// hint and the button hidden, no header pictures.
    explicit ProgressScreen(QFrame* frame);
    ~ProgressScreen();
    ProgressScreen(const ProgressScreen&) = delete;
    ProgressScreen& operator=(const ProgressScreen&) = delete;

    /// Loads the five status icons and inserts the columns Number 50, Name 150, Details 250,
    /// Duration 70 and Status 80 less the list's border at the default window size (logical
    /// pixels; Qt applies the display scale). Details takes whatever width the list gains or
    /// loses; Status is at least as wide as its widest word needs and keeps its width.
    void set_up_list();
    /// Replaces every row from `state.tests`: number, name, details, "-", status word; no icon.
    /// Name and Details carry their whole text in a tooltip. Hides the selected row's text.
    void rebuild_list(const AppState& state);
    /// Rewrites icon, details (and its tooltip), duration and status of the rows named in
    /// `state.changed_rows`; indices without a row are ignored and names are never rewritten.
    void refresh_rows(const AppState& state);
    /// "Idle", or the run's elapsed time (measured at `now` while running).
    void set_phase_text(const AppState& state, orvik_core::Instant now);
    /// Both header pictures IN_PROGRESS.
    void show_in_progress();
    /// Green list and SUCCESS1/SUCCESS2 when no row failed, red list and FAILURE twice
    /// otherwise; then shows the unplug hint and the button and focuses the button. After a
    /// failure the first failed row is selected and in view and its whole text is shown under
    /// the list; after a pass the list shows its last row whole.
    void present_result(const AppState& state);
    /// The hint line, or in its place (in red) that the run's report was lost or refused.
    void show_report_problem(const AppState& state);

    bool pictures_shown() const { return pictures_shown_; }

    QLabel* left_picture() const { return left_picture_; }
    QLabel* title() const { return title_; }
    QLabel* right_picture() const { return right_picture_; }
    QTableWidget* list() const { return list_; }
    QLabel* phase_label() const { return phase_label_; }
    QLabel* unplug_label() const { return unplug_label_; }
    QPushButton* again_button() const { return again_button_; }
    QLabel* hint() const { return hint_; }
    /// Under the list once the result is shown: the selected row's number, name and whole
    /// details ("4 Firmware Update (Best) — Unit did not come back"); hidden while no row is
    /// selected or the run goes on.
    ClampedLabel* row_text() const { return row_text_; }
    const QIcon& icon(int index) const { return icons_.at(static_cast<std::size_t>(index)); }

  private:
    void set_pictures(const char* left, const char* right);
    /// Shows the selected row's text under the list (or hides it), lays the screen out again
    /// and keeps the selected row in view.
    void show_selected_row();

    QVBoxLayout* layout_;
    QHBoxLayout* header_layout_;
    QHBoxLayout* footer_layout_;
    std::array<QIcon, 5> icons_;
    QFrame* header_frame_;
    QLabel* left_picture_;
    QLabel* title_;
    QLabel* right_picture_;
    QTableWidget* list_;
    ClampedLabel* row_text_;
    QFrame* footer_frame_;
    QLabel* phase_label_;
    QLabel* unplug_label_;
    QPushButton* again_button_;
    QLabel* hint_;
    bool pictures_shown_ = false;
    bool result_shown_ = false;
    QMetaObject::Connection selection_changed_;
};

}  // namespace nyra_test_gui::ui
