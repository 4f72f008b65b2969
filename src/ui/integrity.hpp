#pragma once
// The test progress screen: header pictures around the title, the list of tests, the run's
// elapsed time, and after the run the result colours and the "Test again." button.

#include <array>

#include <QIcon>

#include "orvik_core/clock.hpp"
#include "state.hpp"
#include "test_list.hpp"

class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QTableWidget;
class QVBoxLayout;

namespace nyra_test_gui::ui {

/// Index of a status's icon in the list's image list: 0 WAITING (Pending), 1 SUCCESS,
/// 2 ERROR (Failure), 3 PROGRESS (Running), 4 SKIPPED.
int status_icon_index(const test_list::RowStatus& status);

inline constexpr int kListColumns = 5;

class ProgressScreen {
  public:
    /// Builds the screen inside `frame`: list without columns, "Idle" in the footer, the unplug
    /// hint and the button hidden, no header pictures.
    explicit ProgressScreen(QFrame* frame);

    /// Loads the five status icons and inserts the columns Number 60, Name 150, Details 250,
    /// Duration 60 and Status 80 (logical pixels; Qt applies the display scale).
    void set_up_list();
    /// Replaces every row from `state.tests`: number, name, details, "-", status word; no icon.
    void rebuild_list(const AppState& state);
    /// Rewrites icon, details, duration and status of the rows named in `state.changed_rows`;
    /// indices without a row are ignored and names are never rewritten.
    void refresh_rows(const AppState& state);
    /// "Idle", or the run's elapsed time (measured at `now` while running).
    void set_phase_text(const AppState& state, orvik_core::Instant now);
    /// Both header pictures IN_PROGRESS.
    void show_in_progress();
    /// Green list and SUCCESS1/SUCCESS2 when no row failed, red list and FAILURE twice
    /// otherwise; then shows the unplug hint and the button and focuses the button.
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
    const QIcon& icon(int index) const { return icons_.at(static_cast<std::size_t>(index)); }

  private:
    void set_pictures(const char* left, const char* right);

    QVBoxLayout* layout_;
    QHBoxLayout* header_layout_;
    QHBoxLayout* footer_layout_;
    std::array<QIcon, 5> icons_;
    QFrame* header_frame_;
    QLabel* left_picture_;
    QLabel* title_;
    QLabel* right_picture_;
    QTableWidget* list_;
    QFrame* footer_frame_;
    QLabel* phase_label_;
    QLabel* unplug_label_;
    QPushButton* again_button_;
    QLabel* hint_;
    bool pictures_shown_ = false;
};

}  // namespace nyra_test_gui::ui
