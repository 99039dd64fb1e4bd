#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget w;
  w.setWindowTitle("HTTP Test");
  w.resize(472, 450);
  w.show();
  return app.exec();
}
