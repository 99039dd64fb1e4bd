// The window's controls: places, sizes, captions, fonts and tab order.

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTextOption>
#include <QVBoxLayout>

#include "app/httptst1.h"

namespace {

constexpr int BandHeight = 104;
constexpr int LogPaneHeight = 136;
constexpr int SplitterHeight = 3;
// The progress display sits right of the proxy and user fields, left of the button column.
// The two lines of text above, the Options button and the bar below.
constexpr int ProgressLeft = 241;
constexpr int ProgressLabelTop = 53;
constexpr int ProgressLabelHeight = 27;
constexpr int OptionsTop = 80;
constexpr int OptionsWidth = 53;
constexpr int ProgressBarLeft = ProgressLeft + OptionsWidth + 6;
constexpr int ProgressBarTop = 85;
constexpr int ProgressBarHeight = 12;
constexpr int ProgressGap = 8;
// The button column, right of everything else in the band.
constexpr int ButtonWidth = 53;
constexpr int ButtonMargin = 8;
// The right edge of the short fields (proxy port, password), which keep their places.
constexpr int ShortFieldsRight = 168 + 65;
// Narrower than this, the button column would cover the Options button right of the short
// fields.
constexpr int MinimumBandWidth =
    ShortFieldsRight + ButtonMargin + OptionsWidth + ButtonMargin + ButtonWidth + ButtonMargin;

// 8 points at 96 dots per inch.
constexpr int FontPixels = 11;

QFont NamedFont(const char* family, QFont::StyleHint hint) {
  // Where the family is missing the font matcher takes the closest one of the hinted kind.
  QFont font(family);
  font.setStyleHint(hint);
  font.setPixelSize(FontPixels);
  return font;
}

// The panes' font: Courier New where the font matcher gives a fixed-pitch font for it, else
// the system's fixed font. Where Courier New is missing the matcher may pick a look-alike that
// is not monospaced (Nimbus Mono PS of the URW fonts, which Ghostscript brings), and the
// columns of the log would no longer line up.
QFont PaneFont() {
  QFont font = NamedFont("Courier New", QFont::TypeWriter);
  if (QFontInfo(font).fixedPitch()) return font;
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixed.setPixelSize(FontPixels);
  return fixed;
}

QLabel* AddLabel(QWidget* parent, const char* text, int left, int top) {
  auto* label = new QLabel(QString::fromLatin1(text), parent);
  label->move(left, top);
  label->adjustSize();
  return label;
}

QLineEdit* AddEdit(QWidget* parent, const char* name, int left, int top, int width) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setGeometry(left, top, width, 21);
  return edit;
}

QPushButton* AddButton(QWidget* parent, const char* name, const char* caption, int left, int top,
                       int width, int height) {
  auto* button = new QPushButton(QString::fromLatin1(caption), parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setGeometry(left, top, width, height);
  return button;
}

QPlainTextEdit* AddMemo(const char* name, const char* firstLine) {
  auto* memo = new QPlainTextEdit;
  memo->setObjectName(QString::fromLatin1(name));
  memo->setFont(PaneFont());
  // Long lines (a cookie, a long header) wrap at the pane's edge, anywhere when they have no
  // blank, so that every line can be read without scrolling sideways.
  memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  memo->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo->setPlainText(QString::fromLatin1(firstLine));
  memo->setTabChangesFocus(true);
  // The panes report; what is typed goes nowhere, while the text stays selectable and copyable.
  memo->setReadOnly(true);
  memo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return memo;
}

}  // namespace

void THttpTestForm::CreateControls() {
  setObjectName(QStringLiteral("HttpTestForm"));
  setWindowTitle(QStringLiteral("Brindlewick"));
  setFont(NamedFont("MS Sans Serif", QFont::SansSerif));
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);

  Panel1 = new QFrame(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setFrameShape(QFrame::Panel);
  Panel1->setFrameShadow(QFrame::Raised);
  Panel1->setFixedHeight(BandHeight);
  Panel1->setMinimumWidth(MinimumBandWidth);

  AddLabel(Panel1, "URL", 8, 11);
  URLEdit = AddEdit(Panel1, "URLEdit", 40, 8, 249);
  URLEdit->setToolTip(QStringLiteral("protocol://[user[:password]@]server[:port]/path"));
  PostButton = AddButton(Panel1, "PostButton", "&Put", 408, 3, ButtonWidth, 22);
  Button1 = AddButton(Panel1, "Button1", "File", 5, 33, 33, 20);
  DataEdit = AddEdit(Panel1, "DataEdit", 40, 32, 249);
  AbortButton = AddButton(Panel1, "AbortButton", "&Abort", 408, 41, ButtonWidth, 22);
  AbortButton->setEnabled(false);
  AddLabel(Panel1, "Proxy", 8, 59);
  ProxyHostEdit = AddEdit(Panel1, "ProxyHostEdit", 40, 56, 89);
  AddLabel(Panel1, "Proxy", 136, 54);
  AddLabel(Panel1, "Port", 136, 66);
  ProxyPortEdit = AddEdit(Panel1, "ProxyPortEdit", 168, 56, 65);
  AddLabel(Panel1, "User", 8, 82);
  UserName = AddEdit(Panel1, "UserName", 40, 79, 89);
  AddLabel(Panel1, "Psw", 144, 82);
  Password = AddEdit(Panel1, "Password", 168, 79, 65);
  Password->setEchoMode(QLineEdit::Password);
  GetToFileBtn = AddButton(Panel1, "GetToFileBtn", "GetToFile", 407, 80, ButtonWidth, 22);

  ProgressBar = new QProgressBar(Panel1);
  ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
  ProgressBar->setTextVisible(false);
  ProgressBar->setGeometry(ProgressBarLeft, ProgressBarTop, 100, ProgressBarHeight);
  ProgressBar->hide();
  ProgressLabel = new QLabel(Panel1);
  ProgressLabel->setObjectName(QStringLiteral("ProgressLabel"));
  ProgressLabel->setGeometry(ProgressLeft, ProgressLabelTop, 100, ProgressLabelHeight);
  ProgressLabel->setFocusPolicy(Qt::NoFocus);
  TimingLabel = new QLabel(Panel1);
  TimingLabel->setObjectName(QStringLiteral("TimingLabel"));
  TimingLabel->setGeometry(ProgressBarLeft, OptionsTop, 100, 22);
  TimingLabel->setFocusPolicy(Qt::NoFocus);
  OptionsButton =
      AddButton(Panel1, "OptionsButton", "&Options", ProgressLeft, OptionsTop, OptionsWidth, 22);

  DisplayMemo = AddMemo("DisplayMemo", "DisplayMemo");
  DocumentMemo = AddMemo("DocumentMemo", "DocumentMemo");
  Splitter1 = new QSplitter(Qt::Vertical);
  Splitter1->setObjectName(QStringLiteral("Splitter1"));
  Splitter1->setHandleWidth(SplitterHeight);
  Splitter1->setChildrenCollapsible(false);
  Splitter1->addWidget(DisplayMemo);
  Splitter1->addWidget(DocumentMemo);
  // Growing the window grows the document pane; the log pane keeps its height.
  Splitter1->setStretchFactor(0, 0);
  Splitter1->setStretchFactor(1, 1);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(Panel1);
  layout->addWidget(Splitter1, 1);

  resize(DesignWidth, DesignHeight);
  const int documentHeight = DesignHeight - BandHeight - LogPaneHeight - SplitterHeight;
  Splitter1->setSizes({LogPaneHeight, documentHeight});

  Panel1->installEventFilter(this);
  SetTabOrder();
}

void THttpTestForm::SetTabOrder() {
  QWidget* const order[] = {URLEdit,  DataEdit,     ProxyHostEdit, ProxyPortEdit, PostButton,
                            Button1,  GetToFileBtn, AbortButton,   DisplayMemo,   DocumentMemo,
                            UserName, Password,     OptionsButton};
  for (std::size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
}

void THttpTestForm::Panel1Resize() {
  const int bandWidth = Panel1->width();
  PostButton->move(bandWidth - PostButton->width() - ButtonMargin, PostButton->y());
  AbortButton->move(PostButton->x(), AbortButton->y());
  GetToFileBtn->move(PostButton->x(), GetToFileBtn->y());
  URLEdit->resize(PostButton->x() - URLEdit->x() - 8, URLEdit->height());
  DataEdit->resize(URLEdit->width(), DataEdit->height());

  // The progress display takes what is left between the short fields and the buttons.
  const int progressWidth = std::max(0, PostButton->x() - ProgressGap - ProgressLeft);
  ProgressBar->resize(std::max(0, PostButton->x() - ProgressGap - ProgressBarLeft),
                      ProgressBar->height());
  ProgressLabel->resize(progressWidth, ProgressLabel->height());
  TimingLabel->resize(ProgressBar->width(), TimingLabel->height());
  ShowTimingText();
}
