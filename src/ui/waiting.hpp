#pragma once
// The waiting screen: a picture of the unit kind last tested and "Please plug Nyra in.";
// while a detected unit is being opened, the loading picture without text.

#include <string>

class QFrame;
class QLabel;
class QVBoxLayout;

namespace nyra_test_gui::ui {

class PictureFrame;

class WaitingScreen {
  public:
    explicit WaitingScreen(QFrame* frame);

    /// Shows the picture named `nyra_type` at its natural size (smaller if the frame is). A name
    /// with no picture hides the picture and takes it out of the layout, so that the prompt alone
    /// is centred.
    void set_up_picture(const std::string& nyra_type);
    /// Empties and hides the prompt and shows the loading picture (also after a name with no
    /// picture).
    void show_loading();

    PictureFrame* picture() const { return picture_; }
    QLabel* prompt() const { return prompt_; }

  private:
    QFrame* frame_;
    QVBoxLayout* layout_;
    PictureFrame* picture_;
    QLabel* prompt_;
    bool picture_in_layout_ = true;
};

}  // namespace nyra_test_gui::ui
