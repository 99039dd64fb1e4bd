// The URL field's recent URLs and a file dropped on the window or on the File field.

#include <QAbstractItemModel>
#include <QApplication>
#include <QCompleter>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include "FormFixture.h"
#include "QtTestMain.h"
#include "support/Loopback.h"

namespace {

class ConveniencesTest : public FormFixture {
 protected:
  support::RefusingPort Refusing;

  void SetUp() override {
    FormFixture::SetUp();
    Form->show();
    Form->DataEdit->setText(QString::fromStdString((Dir.Path() / "local.bin").string()));
  }
  std::string UrlAt(const std::string& path) const {
    return "http://127.0.0.1:" + Refusing.PortText() + path;
  }
  void Get(const std::string& url) {
    Form->URLEdit->setText(QString::fromStdString(url));
    Form->GetToFileBtnClick();
  }
  std::vector<std::string> Completions() const {
    std::vector<std::string> urls;
    const QAbstractItemModel* model = Form->URLEdit->completer()->model();
    for (int row = 0; row < model->rowCount(); ++row)
      urls.push_back(model->index(row, 0).data().toString().toStdString());
    return urls;
  }
  // Sends a drag that enters `target` and drops there; whether the drag was accepted.
  bool Drop(QWidget* target, const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return enter.isAccepted();
  }
};

TEST_F(ConveniencesTest, TheUrlFieldCompletesFromTheLastTwentyUsed) {
  Get(UrlAt("/a"));
  Get(UrlAt("/b"));
  Get(UrlAt("/a"));  // used again: first, and only once
  EXPECT_EQ(Form->RecentUrls(), (std::vector<std::string>{UrlAt("/a"), UrlAt("/b")}));
  EXPECT_EQ(Completions(), Form->RecentUrls());

  for (int i = 0; i < 25; ++i) Get(UrlAt("/" + std::to_string(i)));
  Get("http://alice:url-secret@127.0.0.1:" + Refusing.PortText() + "/login");
  ASSERT_EQ(Form->RecentUrls().size(), TSettings::RecentUrlCount);
  EXPECT_EQ(Form->RecentUrls()[1], UrlAt("/24"));

  // Kept with the settings, without the password.
  ASSERT_TRUE(Form->FormClose());
  EXPECT_EQ(SettingsText().find("url-secret"), std::string::npos);
  MakeForm();
  Form->show();
  ASSERT_EQ(Form->RecentUrls().size(), TSettings::RecentUrlCount);
  EXPECT_EQ(Form->RecentUrls()[0], "http://alice@127.0.0.1:" + Refusing.PortText() + "/login");
  EXPECT_EQ(Completions(), Form->RecentUrls());
}

TEST_F(ConveniencesTest, AFileDroppedOnTheWindowOrTheFileFieldFillsIt) {
  const std::string file = (Dir.Path() / "dropped file.bin").string();
  const std::string url = Form->URLEdit->text().toStdString();
  for (QWidget* target :
       {static_cast<QWidget*>(Form.get()), static_cast<QWidget*>(Form->DataEdit)}) {
    SCOPED_TRACE(target->objectName().toStdString());
    Form->DataEdit->setText("before");
    EXPECT_TRUE(Drop(target, {QUrl::fromLocalFile(QString::fromStdString(file))}));
    EXPECT_EQ(Form->DataEdit->text().toStdString(), file);
    // The first local file of several; what is not a local file is no file.
    Form->DataEdit->setText("before");
    EXPECT_TRUE(Drop(target, {QUrl("http://example.test/x"),
                              QUrl::fromLocalFile(QString::fromStdString(file))}));
    EXPECT_EQ(Form->DataEdit->text().toStdString(), file);
    Form->DataEdit->setText("before");
    EXPECT_FALSE(Drop(target, {QUrl("http://example.test/x")}));
    EXPECT_EQ(Form->DataEdit->text().toStdString(), "before");
  }
  EXPECT_EQ(Form->URLEdit->text().toStdString(), url);
}

}  // namespace
