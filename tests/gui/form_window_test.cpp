// The window without transfers: its controls, the band layout, the settings at show and close,
// and the file chooser.

#include <unistd.h>
#include <QClipboard>
#include <QFont>
#include <QFontInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>
#include <functional>

#include "FormFixture.h"
#include "QtTestMain.h"
#include "ScriptedKeyring.h"
#include "http/HttpProt.h"

namespace {

// The whole primary screen, including any space the desktop reserves for panels. The tests of
// saved positions further down measure against availableGeometry() instead; the two agree only
// where nothing is reserved.
QSize ScreenSize() {
  return QGuiApplication::primaryScreen()->geometry().size();
}

using WindowTest = FormFixture;

// Without a settings file the window takes 472 by 450 and the middle of the screen. On an 800 by
// 600 screen that is x = (800 - 472) / 2 = 164 and y = (600 - 450) / 2 = 75.
TEST_F(WindowTest, FirstRunWithoutSettingsIsCentredAtDesignSize) {
  Form->show();
  EXPECT_EQ(Form->width(), 472);
  EXPECT_EQ(Form->height(), 450);
  EXPECT_EQ(Form->x(), (ScreenSize().width() - 472) / 2);
  EXPECT_EQ(Form->y(), (ScreenSize().height() - 450) / 2);
  EXPECT_EQ(Form->windowTitle().toStdString(), "Brindlewick");
  EXPECT_EQ(Form->ProxyPortEdit->text().toStdString(), "80");
  for (const QLineEdit* edit :
       {Form->URLEdit, Form->DataEdit, Form->ProxyHostEdit, Form->UserName, Form->Password}) {
    EXPECT_TRUE(edit->text().isEmpty()) << edit->objectName().toStdString();
  }
  // The log pane says once where the key of the stored passwords is kept.
  EXPECT_EQ(Log(), (std::vector<std::string>{"DisplayMemo",
                                             "Passwords are protected with the key file " +
                                                 (ConfigDir / "brindlewick.key").string()}));
  // Each pane starts out with its own object name as its text, so the name is the first line the
  // log tests expect as well.
  EXPECT_EQ(Document(), std::vector<std::string>{"DocumentMemo"});
  EXPECT_TRUE(Idle());
  // Showing reads; it writes nothing.
  EXPECT_FALSE(std::filesystem::exists(ConfigDir));
}

TEST_F(WindowTest, ControlsSitWhereTheDesignPutsThem) {
  Form->show();
  EXPECT_EQ(Form->Panel1->height(), 104);
  EXPECT_EQ(Form->Panel1->y(), 0);
  EXPECT_EQ(Form->Panel1->width(), Form->width());
  const struct {
    QWidget* control;
    QRect place;
  } fixed[] = {
      {Form->Button1, {5, 33, 33, 20}},         {Form->ProxyHostEdit, {40, 56, 89, 21}},
      {Form->ProxyPortEdit, {168, 56, 65, 21}}, {Form->UserName, {40, 79, 89, 21}},
      {Form->Password, {168, 79, 65, 21}},
  };
  for (const auto& f : fixed) {
    EXPECT_EQ(f.control->geometry(), f.place) << f.control->objectName().toStdString();
  }
  EXPECT_EQ(Form->URLEdit->pos(), QPoint(40, 8));
  EXPECT_EQ(Form->DataEdit->pos(), QPoint(40, 32));
  EXPECT_EQ(Form->PostButton->geometry().top(), 3);
  EXPECT_EQ(Form->AbortButton->geometry().top(), 41);
  EXPECT_EQ(Form->GetToFileBtn->geometry().top(), 80);

  EXPECT_EQ(Form->PostButton->text().toStdString(), "&Put");
  EXPECT_EQ(Form->AbortButton->text().toStdString(), "&Abort");
  EXPECT_EQ(Form->GetToFileBtn->text().toStdString(), "GetToFile");
  EXPECT_EQ(Form->Button1->text().toStdString(), "File");
  EXPECT_EQ(Form->URLEdit->toolTip().toStdString(),
            "protocol://[user[:password]@]server[:port]/path");
  EXPECT_EQ(Form->Password->echoMode(), QLineEdit::Password);

  // The log pane under the band, 136 high, then the 3-pixel splitter, then the document pane.
  EXPECT_EQ(Form->DisplayMemo->height(), 136);
  EXPECT_EQ(Form->Splitter1->handleWidth(), 3);
  EXPECT_EQ(Form->Splitter1->orientation(), Qt::Vertical);
  // The pane's own y() counts from its parent, so mapTo turns its top left corner into window
  // coordinates before comparing. The sum is 243, which leaves 207 of the 450 rows for the
  // document pane.
  EXPECT_EQ(Form->DocumentMemo->mapTo(Form.get(), QPoint(0, 0)).y(), 104 + 136 + 3);
  EXPECT_EQ(Form->DocumentMemo->mapTo(Form.get(), QPoint(0, 0)).y() + Form->DocumentMemo->height(),
            Form->height());

  // The panes are monospaced wherever the window runs: Courier New at 8 points where the font
  // matcher gives a fixed-pitch font for that name, else the system's fixed font.
  QFont courier(QStringLiteral("Courier New"));
  // The hint steers the font matcher to a typewriter face when the named family is not installed.
  courier.setStyleHint(QFont::TypeWriter);
  // 8 points at 96 dots per inch are 8 * 96 / 72 = 10.67 pixels, rounded to 11. A size in pixels
  // keeps the text the same height whatever resolution the screen reports.
  courier.setPixelSize(11);
  for (const QPlainTextEdit* pane : {Form->DisplayMemo, Form->DocumentMemo}) {
    const QFont font = pane->font();
    // QFontInfo describes the font actually matched, while QFont only repeats what was asked for.
    // The pitch is therefore read from QFontInfo.
    EXPECT_TRUE(QFontInfo(font).fixedPitch()) << QFontInfo(font).family().toStdString();
    EXPECT_EQ(font.pixelSize(), 11);
    // The family name is only checked where the same request, made here, ends in a fixed-pitch
    // font. Elsewhere the pane may carry another family and the pitch check above is the one that
    // counts.
    if (QFontInfo(courier).fixedPitch()) {
      EXPECT_EQ(font.family().toStdString(), "Courier New");
    }
  }
}

TEST_F(WindowTest, LabelsNameTheirFields) {
  Form->show();
  std::vector<std::pair<std::string, QPoint>> labels;
  // findChildren returns the labels in the order of the panel's child list, and the vectors are
  // compared element by element. Creating the labels in another order therefore fails this test
  // even if each one sits in its place.
  for (const QLabel* label : Form->Panel1->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
    // The progress and timing labels have no fixed place to list here; the band layout test checks
    // where they may lie.
    if (label == Form->ProgressLabel || label == Form->TimingLabel) continue;
    labels.emplace_back(label->text().toStdString(), label->pos());
  }
  const std::vector<std::pair<std::string, QPoint>> expected = {
      {"URL", {8, 11}},    {"Proxy", {8, 59}}, {"Proxy", {136, 54}},
      {"Port", {136, 66}}, {"User", {8, 82}},  {"Psw", {144, 82}}};
  EXPECT_EQ(labels, expected);
}

TEST_F(WindowTest, TabOrderFollowsTheDesign) {
  Form->show();
  const std::vector<QWidget*> expected = {
      Form->URLEdit,     Form->DataEdit,     Form->ProxyHostEdit, Form->ProxyPortEdit,
      Form->PostButton,  Form->Button1,      Form->GetToFileBtn,  Form->AbortButton,
      Form->DisplayMemo, Form->DocumentMemo, Form->UserName,      Form->Password};
  // The focus chain also holds the panes' inner parts; only the named controls count.
  std::vector<QWidget*> chain;
  QWidget* widget = Form->URLEdit;
  // The focus chain is a ring, so the walk ends when it comes back to URLEdit. The second
  // condition also stops it after 24 hits on named controls, twice the 12 expected, and the
  // comparison below then fails instead of the loop running on.
  do {
    if (std::find(expected.begin(), expected.end(), widget) != expected.end()) {
      chain.push_back(widget);
    }
    widget = widget->nextInFocusChain();
  } while (widget != Form->URLEdit && chain.size() < 2 * expected.size());
  EXPECT_EQ(chain, expected);

  // Tab moves on from the panes instead of typing a tab into them.
  QApplication::setActiveWindow(Form.get());
  Form->DisplayMemo->setFocus();
  const QString before = Form->DisplayMemo->toPlainText();
  QTest::keyClick(Form->DisplayMemo, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), Form->DocumentMemo);
  EXPECT_EQ(Form->DisplayMemo->toPlainText(), before);
}

// Everything at the right follows the window's width: the buttons start 61 pixels before the right
// edge, and the two long fields are 109 pixels narrower than the window. At 472 the fields run
// from 40 to 40 + 363 = 403, then come 8 free pixels, the 53-pixel buttons from 411 to 464, and 8
// more free pixels to the edge.
TEST_F(WindowTest, BandLayoutKeepsButtonsAtTheRightEdge) {
  Form->show();
  const struct {
    int windowWidth;
    int buttonLeft;
    int fieldWidth;
  } cases[] = {{464, 403, 355}, {472, 411, 363}, {800, 739, 691}};
  for (const auto& c : cases) {
    Form->resize(c.windowWidth, Form->height());
    // A resize the window did not follow, for example because its minimum width had grown past
    // 464, would make all the numbers below meaningless, so the test stops here.
    ASSERT_EQ(Form->Panel1->width(), c.windowWidth);
    for (QWidget* button : {Form->PostButton, Form->AbortButton, Form->GetToFileBtn}) {
      EXPECT_EQ(button->x(), c.buttonLeft)
          << c.windowWidth << " " << button->objectName().toStdString();
      EXPECT_EQ(button->width(), 53);
    }
    EXPECT_EQ(Form->URLEdit->width(), c.fieldWidth) << c.windowWidth;
    EXPECT_EQ(Form->DataEdit->width(), c.fieldWidth) << c.windowWidth;
    // The progress display stays in the free area and moves none of the fixed fields.
    EXPECT_GE(Form->ProgressLabel->x(), Form->ProxyPortEdit->geometry().right());
    EXPECT_LE(Form->ProgressLabel->geometry().right(), c.buttonLeft);
    EXPECT_GT(Form->TimingLabel->x(), Form->OptionsButton->geometry().right());
    EXPECT_LT(Form->TimingLabel->geometry().right(), c.buttonLeft);
    EXPECT_FALSE(Form->TimingLabel->geometry().intersects(Form->ProgressLabel->geometry()));
    EXPECT_EQ(Form->ProxyPortEdit->geometry(), QRect(168, 56, 65, 21));
  }
}

// However small the window is made, no control covers another and each stays in the band.
TEST_F(WindowTest, AtTheMinimumSizeNothingOverlaps) {
  // A stored size below the minimum must be raised to it at show, and the resize further down
  // checks the same limit for a window already open.
  WriteSettings("[WindowMain]\nWidth=10\nHeight=10\n");
  Form->show();
  EXPECT_EQ(Form->size(), Form->minimumSize());
  Form->resize(1, 1);
  ASSERT_EQ(Form->size(), Form->minimumSize());
  // The labels' sizes follow the fonts installed; the fields' and buttons' do not.
  std::vector<QWidget*> controls;
  for (QWidget* child : Form->Panel1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    // isVisibleTo asks whether the child would show if the window did, so controls hidden on
    // purpose are left out and cannot count as overlapping.
    if (child->isVisibleTo(Form.get()) && qobject_cast<QLabel*>(child) == nullptr) {
      controls.push_back(child);
    }
  }
  // Guards against an empty or short list, with which the loops below would pass without having
  // compared anything.
  ASSERT_GE(controls.size(), 9u);
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const QRect place = controls[i]->geometry();
    const std::string name = controls[i]->objectName().toStdString();
    EXPECT_TRUE(Form->Panel1->rect().contains(place)) << name;
    EXPECT_GT(place.width(), 0) << name;
    // Starting at i + 1 compares each pair once and never a control with itself.
    for (std::size_t j = i + 1; j < controls.size(); ++j) {
      EXPECT_FALSE(place.intersects(controls[j]->geometry()))
          << name << " and " << controls[j]->objectName().toStdString();
    }
  }
  // The panes keep room for their scroll bars and some text.
  for (const QPlainTextEdit* pane : {Form->DisplayMemo, Form->DocumentMemo}) {
    EXPECT_GT(pane->viewport()->height(), 0) << pane->objectName().toStdString();
  }
}

// The accelerator of a disabled button does nothing: the field with the focus does not type its
// letter either. Enabled, it presses the button.
TEST_F(WindowTest, AcceleratorOfADisabledButtonTypesNothing) {
  Form->show();
  QApplication::setActiveWindow(Form.get());
  // Qt delivers shortcuts only in the active window, so the key presses have to wait until the
  // window system has made it active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
  // A shortcut presses its button at once and clicks it a moment later.
  int aborts = 0;
  int puts = 0;
  QObject::connect(Form->AbortButton, &QPushButton::pressed, [&aborts] { ++aborts; });
  // The counters listen to pressed and not to clicked, because clicked follows only after the
  // short animation and would still be missing when the counts are read.
  QObject::connect(Form->PostButton, &QPushButton::pressed, [&puts] { ++puts; });
  const struct {
    bool idle;
    Qt::Key key;
    int expectedAborts;
    int expectedPuts;
  } cases[] = {
      {true, Qt::Key_A, 0, 0},   // Abort disabled
      {false, Qt::Key_P, 0, 0},  // Put disabled during a transfer
      {false, Qt::Key_A, 1, 0},  // Abort enabled: pressed
  };
  // The password field is tried too, since its echo mode changes only what is drawn; text() still
  // returns the real characters.
  for (QLineEdit* field : {Form->URLEdit, Form->Password}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(field->objectName().toStdString() + " " + std::to_string(c.key));
      // The counts are compared per case, so a press left over from the row before must not be
      // carried along.
      aborts = puts = 0;
      Form->SetButtonState(c.idle);
      field->setText("x");
      field->setFocus();
      QTest::keyClick(field, c.key, Qt::AltModifier);
      EXPECT_EQ(field->text().toStdString(), "x");
      EXPECT_EQ(aborts, c.expectedAborts);
      EXPECT_EQ(puts, c.expectedPuts);
      // The button comes up again before the next press.
      EXPECT_TRUE(QTest::qWaitFor([this] { return !Form->AbortButton->isDown(); }));
      // Without Alt the letter is typed as ever.
      QTest::keyClick(field, c.key);
      // The x set above plus the typed letter. This shows that the field was able to take input,
      // so the unchanged text after the Alt press was no accident.
      EXPECT_EQ(field->text().size(), 2);
    }
  }
  Form->SetButtonState(true);
}

// Long lines wrap at the pane's edge, a long word anywhere, so that nothing needs sideways
// scrolling; copying gives the line as it was.
TEST_F(WindowTest, LongLinesWrapInBothPanes) {
  Form->show();
  // The 600 letters contain no space, so this line can only wrap by breaking inside the word. The
  // second line, 100 short words, can wrap at its spaces.
  const std::string cookie = "hdr>Set-Cookie: session=" + std::string(600, 'c') + "; Path=/";
  std::string words = "hdr>X-Long:";
  for (int i = 0; i < 100; ++i) words += " word";
  for (QPlainTextEdit* pane : {Form->DisplayMemo, Form->DocumentMemo}) {
    SCOPED_TRACE(pane->objectName().toStdString());
    pane->setPlainText(QString::fromStdString(cookie + "\n" + words));
    // Lets pending layout and resize events run before the scroll range and the line counts are
    // read.
    QApplication::processEvents();
    // A maximum of 0 means there is nothing to scroll to, even though the bar itself stays
    // visible.
    EXPECT_EQ(pane->horizontalScrollBar()->maximum(), 0);
    for (int block = 0; block < 2; ++block) {
      // lineCount() counts the lines drawn for one block, so more than 1 means the text did wrap.
      // The text itself gets no extra newlines, which the comparison with toPlainText() below
      // confirms.
      EXPECT_GT(pane->document()->findBlockByNumber(block).layout()->lineCount(), 1) << block;
    }
    EXPECT_EQ(pane->toPlainText().toStdString(), cookie + "\n" + words);
    // The horizontal scroll bar stays, as the design has it.
    EXPECT_EQ(pane->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  }
}

// SetButtonState(false) stands for a running transfer: both buttons that start one are off and
// Abort is on. SetButtonState(true) turns this round, and the fields, panes and splitter stay
// usable in both states.
TEST_F(WindowTest, ButtonStateSwitchesOnlyTheThreeButtons) {
  Form->show();
  Form->SetButtonState(false);
  EXPECT_FALSE(Form->GetToFileBtn->isEnabled());
  EXPECT_FALSE(Form->PostButton->isEnabled());
  EXPECT_TRUE(Form->AbortButton->isEnabled());
  for (QWidget* stays :
       {static_cast<QWidget*>(Form->URLEdit), static_cast<QWidget*>(Form->Button1),
        static_cast<QWidget*>(Form->DisplayMemo), static_cast<QWidget*>(Form->Splitter1)}) {
    EXPECT_TRUE(stays->isEnabled()) << stays->objectName().toStdString();
  }
  Form->SetButtonState(true);
  EXPECT_TRUE(Idle());
}

TEST_F(WindowTest, AcceleratorsAndClientConfiguration) {
  // Qt derives the shortcut from the ampersand in the caption, so "&Put" gives Alt+P. Changing the
  // caption can change or lose the accelerator.
  EXPECT_EQ(Form->PostButton->shortcut(), QKeySequence(Qt::ALT | Qt::Key_P));
  EXPECT_EQ(Form->AbortButton->shortcut(), QKeySequence(Qt::ALT | Qt::Key_A));

  // The form has not been shown here, so the client must already be configured, with its two
  // handlers connected, before the first show.
  const THttpCli& client = *Form->HttpCli1;
  EXPECT_EQ(client.LocalAddr(), "0.0.0.0");
  EXPECT_EQ(client.Agent(), "Test temporary utility");
  EXPECT_EQ(client.Accept(), "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*");
  EXPECT_FALSE(client.NoCache());
  EXPECT_EQ(client.ContentTypePost(), "binary file");
  EXPECT_TRUE(client.MultiThreaded());
  EXPECT_EQ(client.SocksLevel(), "5");
  EXPECT_EQ(client.SocksAuthentication(), socksNoAuthentication);
  EXPECT_TRUE(client.OnCommand != nullptr);
  EXPECT_TRUE(client.OnRequestDone != nullptr);
}

// --- Settings at show and close ---------------------------------------------------------------

TEST_F(WindowTest, StoredSizeWithoutPositionIsCentredWithThatSize) {
  // On an 800 by 600 screen this size gives x = (800 - 600) / 2 = 100 and y = (600 - 300) / 2 =
  // 150. The stored size is the one to centre, not the design size.
  WriteSettings("[WindowMain]\nWidth=600\nHeight=300\n");
  Form->show();
  EXPECT_EQ(Form->size(), QSize(600, 300));
  EXPECT_EQ(Form->x(), (ScreenSize().width() - 600) / 2);
  EXPECT_EQ(Form->y(), (ScreenSize().height() - 300) / 2);
}

TEST_F(WindowTest, UnreadableNumberFallsBackForThatKeyOnly) {
  // Left holds a word and falls back to the centred position, while Top keeps its 17. Width is
  // accepted in hexadecimal: 0x1F4 = 256 + 240 + 4 = 500, and the fallback for Left is worked out
  // with that width.
  WriteSettings("[WindowMain]\nTop=17\nLeft=left\nWidth=0x1F4\nHeight=300\n");
  Form->show();
  EXPECT_EQ(Form->width(), 500);
  EXPECT_EQ(Form->y(), 17);
  EXPECT_EQ(Form->x(), (ScreenSize().width() - 500) / 2);
}

TEST_F(WindowTest, SecondShowDoesNotRereadTheSettings) {
  WriteSettings("[Data]\nURL=http://first/\n");
  Form->show();
  EXPECT_TRUE(Form->SettingsLoaded());
  Form->hide();
  // The file now differs both from what was loaded and from what is typed next, so a second read
  // would show up in the field.
  WriteSettings("[Data]\nURL=http://second/\n");
  Form->URLEdit->setText("typed");
  Form->show();
  EXPECT_EQ(Form->URLEdit->text().toStdString(), "typed");
}

TEST_F(WindowTest, CloseWritesEverythingAndTheNextWindowReadsItBack) {
  Form->show();
  Form->setGeometry(30, 40, 520, 380);
  Form->URLEdit->setText("http://host.test/dir/file.bin");
  Form->ProxyHostEdit->setText("proxy.test");
  Form->ProxyPortEdit->setText("8080");
  Form->DataEdit->setText("/tmp/out.bin");
  Form->UserName->setText("bob");
  Form->Password->setText("hunter2-and-more");
  // setGeometry places the area inside the frame, while pos() is the corner of the frame itself.
  // The position to expect is therefore read back here instead of being taken as 30, 40.
  const QPoint position = Form->pos();
  Form->close();
  EXPECT_TRUE(Errors.empty());
  EXPECT_FALSE(Form->isVisible());

  // Checks that the password does not stand in the file as typed; the last line of the test checks
  // that it can still be recovered from what was written.
  const std::string file = SettingsText();
  EXPECT_EQ(file.find("hunter2"), std::string::npos) << file;
  EXPECT_NE(file.find("Width=520"), std::string::npos) << file;

  // A new form on the same configuration folder plays the next start of the program, so everything
  // it shows has come from the file.
  MakeForm();
  Form->show();
  EXPECT_EQ(Form->pos(), position);
  EXPECT_EQ(Form->size(), QSize(520, 380));
  EXPECT_EQ(Form->URLEdit->text().toStdString(), "http://host.test/dir/file.bin");
  EXPECT_EQ(Form->ProxyHostEdit->text().toStdString(), "proxy.test");
  EXPECT_EQ(Form->ProxyPortEdit->text().toStdString(), "8080");
  EXPECT_EQ(Form->DataEdit->text().toStdString(), "/tmp/out.bin");
  EXPECT_EQ(Form->UserName->text().toStdString(), "bob");
  EXPECT_EQ(Form->Password->text().toStdString(), "hunter2-and-more");
}

// A password written into the file by hand is accepted as it is, and the first close replaces it
// with a form that no longer contains the clear text.
TEST_F(WindowTest, ClearPasswordInTheFileIsUsedAndNotWrittenBack) {
  WriteSettings("[Data]\nUser=carol\nPsw=in-clear\n");
  Form->show();
  EXPECT_EQ(Form->Password->text().toStdString(), "in-clear");
  Form->close();
  EXPECT_EQ(SettingsText().find("in-clear"), std::string::npos) << SettingsText();
}

TEST_F(WindowTest, PasswordOfAnotherKeyReadsAsEmpty) {
  Form->show();
  Form->Password->setText("secret");
  Form->close();
  // Another user's key (or a lost one) cannot open the stored value.
  std::filesystem::remove(ConfigDir / "brindlewick.key");
  MakeForm();
  Form->show();
  EXPECT_EQ(Form->Password->text().toStdString(), "");
  // No user name was typed before the close, so this is empty whatever the key. The lost key
  // affects only the password and raises no error message.
  EXPECT_EQ(Form->UserName->text().toStdString(), "");
  EXPECT_TRUE(Errors.empty());
}

// Settings that cannot be written: the close says why and lets the user keep the window open,
// and whatever stands in the settings file's place is left exactly as it was.
TEST_F(WindowTest, SettingsThatCannotBeWrittenSayWhyAndKeepTheWindowOpen) {
  namespace fs = std::filesystem;
  const std::string file = (ConfigDir / "brindlewick").string();
  // The settings lines take 24 bytes and the filler exactly 1 MiB, so the file is 24 bytes over
  // the limit.
  const std::string tooLarge = "[Data]\nURL=http://mine/\n" + std::string(1024 * 1024, ';');
  const struct {
    const char* name;
    std::function<void()> make;
    std::string why;
  } cases[] = {
      {"a file where the settings folder should be", [&] { Dir.Write("config", "not a folder"); },
       "Not a directory"},
      {"a folder in the settings file's place", [&] { fs::create_directories(file); },
       "it is not a regular file"},
      {"a settings file over the size limit", [&] { Dir.Write("config/brindlewick", tooLarge); },
       "a settings file may hold at most 1 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left, which may be a plain file where the folder belongs. The
    // obstacle is then built before the form is made, so the form meets it at show as well as at
    // close.
    fs::remove_all(ConfigDir);
    c.make();
    // symlink_status looks at the entry itself and does not follow a link. Where the folder is a
    // plain file, it reports the entry as not found instead of throwing, so the comparison after
    // the close works for that case too.
    const fs::file_type typeBefore = fs::symlink_status(ConfigDir / "brindlewick").type();
    const std::string contentsBefore = SettingsText();
    SaveFailures.clear();
    MakeForm();
    Form->show();
    Form->URLEdit->setText("http://typed/");
    // No answer is scripted for the question the failed save raises, and the window is expected to
    // stay open after asking once.
    Form->close();
    EXPECT_EQ(SaveFailures, std::vector<std::string>{"Unable to write to " + file + ": " + c.why});
    EXPECT_TRUE(Form->isVisible());
    EXPECT_TRUE(Errors.empty());
    EXPECT_EQ(fs::symlink_status(ConfigDir / "brindlewick").type(), typeBefore);
    EXPECT_EQ(SettingsText(), contentsBefore);
  }
}

TEST_F(WindowTest, SettingsThatCannotBeWrittenCanBeLeftUnsavedOrRetried) {
  using TAnswer = THttpTestForm::TSaveFailureAnswer;
  const std::string tooLarge = "[Data]\nURL=http://mine/\n" + std::string(1024 * 1024, ';');
  Dir.Write("config/brindlewick", tooLarge);
  Form->show();
  // Retried in vain, then closed without saving: the program can end, the file is untouched.
  SaveFailureAnswers = {TAnswer::Retry, TAnswer::CloseWithoutSaving};
  Form->close();
  // The first attempt asks and is answered with Retry; the second fails too, asks again and is
  // told to close without saving. That makes two recorded failures.
  EXPECT_EQ(SaveFailures.size(), 2u);
  EXPECT_FALSE(Form->isVisible());
  EXPECT_EQ(SettingsText(), tooLarge);

  // Mended while the question is open (the user trims the file), then retried: saved, closed.
  SaveFailures.clear();
  MakeForm();
  Form->show();
  Form->URLEdit->setText("http://after-the-mend/");
  // The hook runs after the failure is reported and before the answer is returned. The file is
  // therefore small enough by the time Retry saves again, and only one failure is recorded.
  BeforeSaveFailureAnswer = [this] { WriteSettings("[Data]\nURL=http://mine/\n"); };
  SaveFailureAnswers = {TAnswer::Retry};
  Form->close();
  EXPECT_EQ(SaveFailures.size(), 1u);
  EXPECT_FALSE(Form->isVisible());
  EXPECT_NE(SettingsText().find("URL=http://after-the-mend/"), std::string::npos) << SettingsText();
}

TEST_F(WindowTest, SettingsThatTheUserMayNotWriteSayPermissionDenied) {
  if (::geteuid() == 0) GTEST_SKIP() << "file modes do not bind root";
  WriteSettings("[Data]\nURL=http://mine/\n");
  // With no permission bits set the file can be neither read at show nor written at close.
  std::filesystem::permissions(ConfigDir / "brindlewick", std::filesystem::perms::none);
  Form->show();
  Form->close();
  ASSERT_EQ(SaveFailures.size(), 1u);
  EXPECT_EQ(SaveFailures[0],
            "Unable to write to " + (ConfigDir / "brindlewick").string() + ": Permission denied");
  EXPECT_TRUE(Form->isVisible());
  // The owner needs read permission back before the test itself can look at the contents.
  std::filesystem::permissions(ConfigDir / "brindlewick", std::filesystem::perms::owner_read);
  EXPECT_EQ(SettingsText(), "[Data]\nURL=http://mine/\n");
}

TEST_F(WindowTest, SavedPositionOffEveryScreenMovesOntoThePrimaryScreen) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // The size is cut to the free area first and centred afterwards, so the expected place is right
  // on a small test screen too. In a free area of 800 by 600 at the origin, 500 by 300 lands at
  // 150, 150.
  const auto centred = [&area](int width, int height) {
    const QSize size(std::min(width, area.width()), std::min(height, area.height()));
    return QRect(QPoint(area.x() + (area.width() - size.width()) / 2,
                        area.y() + (area.height() - size.height()) / 2),
                 size);
  };
  // A window partly off the screen stays where it was saved if enough of it can be reached.
  // Starting at right() - 100 leaves 101 columns in view and counts as enough; starting at right()
  // - 10 leaves 11 and the window is centred. The removed monitor's window ends at -1900 + 600 =
  // -1300, wholly outside a screen that starts at 0.
  const struct {
    const char* name;
    QRect saved;
    QRect shown;
  } cases[] = {
      {"on the screen", {30, 40, 500, 300}, {30, 40, 500, 300}},
      {"partly on the screen",
       {area.right() - 100, 40, 472, 450},
       {area.right() - 100, 40, 472, 450}},
      {"right of every screen", {area.right() + 500, 40, 500, 300}, centred(500, 300)},
      {"on a removed monitor to the left", {-1900, 100, 600, 400}, centred(600, 400)},
      {"below every screen", {10, area.bottom() + 50, 472, 450}, centred(472, 450)},
      {"a sliver is not enough", {area.right() - 10, 40, 472, 450}, centred(472, 450)},
  };
  for (const auto& c : cases) {
    WriteSettings("[WindowMain]\nLeft=" + std::to_string(c.saved.x()) + "\nTop=" +
                  std::to_string(c.saved.y()) + "\nWidth=" + std::to_string(c.saved.width()) +
                  "\nHeight=" + std::to_string(c.saved.height()) + "\n");
    MakeForm();
    Form->show();
    // Position and size are paired as the settings store them: the corner of the frame with the
    // size of the area inside it.
    EXPECT_EQ(QRect(Form->pos(), Form->size()), c.shown) << c.name;
  }
}

// A saved size larger than the screen (Width=100000 made a 32767-pixel window of some 3 GB)
// shrinks until the window, frame and all, fits the free area that way; it moves only as far as
// that takes, and keeps its size and place the other way.
TEST_F(WindowTest, SavedSizeLargerThanTheScreenShrinksToItsFreeArea) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // The flags across and down say in which direction the window has to shrink. The rows assume a
  // test screen smaller than the saved sizes they mark, for instance less than 3000 by 2000 for
  // the last one.
  const struct {
    const char* name;
    std::string saved;
    QRect place;  // Left, Top, Width, Height as saved
    bool across;
    bool down;
  } cases[] = {
      {"huge on the screen", "", {30, 40, 100000, 100000}, true, true},
      {"huge without a position", "[WindowMain]\nWidth=100000\nHeight=100000\n", {}, true, true},
      {"wider than the screen", "", {30, 40, 100000, 300}, true, false},
      {"taller than the screen, partly off its right edge",
       "",
       {area.right() - 100, 40, 472, 100000},
       false,
       true},
      {"too large and off every screen", "", {5000, 5000, 3000, 2000}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QRect p = c.place;
    // The row without a position brings its own settings text, because building it from place
    // would always write Left and Top.
    WriteSettings(!c.saved.empty() ? c.saved
                                   : "[WindowMain]\nLeft=" + std::to_string(p.x()) +
                                         "\nTop=" + std::to_string(p.y()) +
                                         "\nWidth=" + std::to_string(p.width()) +
                                         "\nHeight=" + std::to_string(p.height()) + "\n");
    MakeForm();
    Form->show();
    // The frame is measured and not the inner area, since a title bar pushed off the screen could
    // not be grabbed any more.
    const QRect frame = Form->frameGeometry();
    if (c.across) {
      EXPECT_EQ(frame.left(), area.left());
      EXPECT_EQ(frame.width(), area.width());
    } else {
      // In the direction that already fits, the saved values must come back untouched, even where
      // the window hangs over the right edge.
      EXPECT_EQ(frame.left(), p.x());
      EXPECT_EQ(Form->width(), p.width());
    }
    if (c.down) {
      EXPECT_EQ(frame.top(), area.top());
      EXPECT_EQ(frame.height(), area.height());
    } else {
      EXPECT_EQ(frame.top(), p.y());
      EXPECT_EQ(Form->height(), p.height());
    }
  }
}

TEST_F(WindowTest, SettingsThatAreNotASmallTextFileLeaveTheDefaultsAndSayWhy) {
  std::filesystem::create_directories(ConfigDir);
  // /dev/zero never reaches an end, so a loader that simply read the file to its end would hang or
  // run out of memory. The link must be recognised as no regular file before reading.
  std::filesystem::create_symlink("/dev/zero", ConfigDir / "brindlewick");
  Form->show();
  EXPECT_EQ(Form->size(), QSize(472, 450));
  EXPECT_EQ(Form->ProxyPortEdit->text().toStdString(), "80");
  const std::vector<std::string> log = Log();
  // Stops the test if the log is shorter, because the next check reads its second entry.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1], "Settings not read from " + (ConfigDir / "brindlewick").string() +
                        ": it is not a regular file; the defaults apply");
  // Closing writes a settings file of its own in place of the link; /dev/zero stays as it is.
  Form->close();
  EXPECT_TRUE(Errors.empty());
  EXPECT_FALSE(std::filesystem::is_symlink(ConfigDir / "brindlewick"));
  EXPECT_NE(SettingsText().find("ProxyPort=80"), std::string::npos);
}

// A keyring that has no key and must prompt to store one, with nobody to answer the prompt: the
// log does not claim the keyring; once the close has offered it the key, it names the key file
// actually used, and why.
TEST_F(WindowTest, TheLogNamesTheKeyFileWhenTheKeyringRefusesTheKey) {
  using TAnswer = TKeyringEntry::TAnswer;
  const std::string refusal = "Cannot create an item in a locked collection";
  // Looking up the key finds nothing, and storing one fails with the refusal text. The lambda
  // holds that string by reference, so the string has to outlive the forms made from here on.
  Keyring = [&refusal] {
    return std::make_unique<ScriptedKeyring>(ScriptedKeyring::Answer(TAnswer::Missing),
                                             ScriptedKeyring::Answer(TAnswer::Failed, {}, refusal));
  };
  // The fixture's first form was made before this keyring was set, so a new one is needed to use
  // it.
  MakeForm();
  Form->show();
  Form->Settings().Keys().Settle();
  // At this point only the pane's own name is in the log: the keyring holds no key and nothing has
  // been stored, so there is no place to name yet.
  EXPECT_EQ(Log(), std::vector<std::string>{"DisplayMemo"});
  Form->Password->setText("kept all the same");
  Form->close();
  EXPECT_TRUE(SaveFailures.empty());
  EXPECT_EQ(Log(),
            (std::vector<std::string>{"DisplayMemo", "Passwords are protected with the key file " +
                                                         (ConfigDir / "brindlewick.key").string() +
                                                         " (no keyring: " + refusal + ")"}));
  EXPECT_TRUE(std::filesystem::exists(ConfigDir / "brindlewick.key"));
  // A separate TSettings on the same folder, independent of the form, gets the password back from
  // what the close wrote.
  EXPECT_EQ(TSettings(ConfigDir.string(), nullptr).ReadFields().Password, "kept all the same");
}

TEST_F(WindowTest, TheLongestPasswordThatCanBeTypedComesBack) {
  Form->show();
  // maxLength() counts UTF-16 units, and this character takes one unit but three bytes. The
  // password is thus three times as long in bytes as in characters, which tests any limit on the
  // stored value harder than plain letters would.
  const QString longest(Form->Password->maxLength(), QChar(0x20AC));  // three bytes each in UTF-8
  Form->Password->setText(longest);
  // setText cuts off whatever exceeds the maximum length. The check makes sure the full string
  // went in, so the comparison at the end is made with the longest one.
  ASSERT_EQ(Form->Password->text(), longest);
  Form->close();
  MakeForm();
  Form->show();
  EXPECT_EQ(Form->Password->text(), longest);
}

TEST_F(WindowTest, PanesAreReadOnlyButTheirTextCanBeSelectedAndCopied) {
  Form->show();
  QApplication::setActiveWindow(Form.get());
  for (QPlainTextEdit* pane : {Form->DisplayMemo, Form->DocumentMemo}) {
    const QString before = pane->toPlainText();
    pane->setFocus();
    QTest::keyClicks(pane, "typed");
    QTest::keyClick(pane, Qt::Key_Backspace);
    QTest::keyClick(pane, Qt::Key_Return);
    EXPECT_EQ(pane->toPlainText(), before) << pane->objectName().toStdString();
    QTest::keyClick(pane, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(pane, Qt::Key_C, Qt::ControlModifier);
    // The two panes hold different text, so the second round cannot pass on what the first one
    // left in the clipboard.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), before) << pane->objectName().toStdString();
  }
}

// --- File chooser -----------------------------------------------------------------------------

TEST_F(WindowTest, ChosenFileGoesToTheFileFieldAndItsNameToTheUrl) {
  const struct {
    const char* url;
    const char* chosen;
    const char* expectedUrl;
  } cases[] = {
      {"http://h/up/old.bin", "C:\\data\\report.txt", "http://h/up/report.txt"},
      {"http://h/up/old.bin", "/home/u/report.txt", "http://h/up/report.txt"},
      {"nohost", "C:\\data\\report.txt", "report.txt"},
      {"", "/home/u/report.txt", "report.txt"},
      {"http://h\\share\\x", "plain.txt", "http://h\\share\\plain.txt"},
      {"http://h/dir/", "/a/b.c", "http://h/dir/b.c"},
  };
  Form->show();
  for (const auto& c : cases) {
    Form->URLEdit->setText(c.url);
    Form->DataEdit->setText("previous");
    DialogAnswer = c.chosen;
    Form->Button1->click();
    EXPECT_EQ(Form->DataEdit->text().toStdString(), c.chosen);
    EXPECT_EQ(Form->URLEdit->text().toStdString(), c.expectedUrl) << c.url << " + " << c.chosen;
    // The chooser is opened with the file field's content from before the choice, so it can start
    // from the file used last.
    EXPECT_EQ(DialogInitialFiles.back(), "previous");
  }
}

TEST_F(WindowTest, CancelledChooserChangesNothing) {
  Form->show();
  Form->URLEdit->setText("http://h/x");
  Form->DataEdit->setText("keep");
  // An empty optional stands for a cancelled dialog, as opposed to an answer that holds a path.
  DialogAnswer.reset();
  Form->Button1Click();
  EXPECT_EQ(Form->URLEdit->text().toStdString(), "http://h/x");
  EXPECT_EQ(Form->DataEdit->text().toStdString(), "keep");
}

}  // namespace
