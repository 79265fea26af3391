// The Options dialog: its controls, the settings load and save, and the copy of the answering
// settings that the queries read.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include "desktop_fixture.h"
#include "settings/ini_file.h"
#include "support/loopback_client.h"

namespace tolvanix::desktop::test {
namespace {

// Drives the Options dialog of a started desktop program through the fixture. Each test calls
// Start, which reads the ini file that WriteIni wrote beforehand, and then inspects the dialog's
// controls, the main window and the AnsweringSettings that queries read. Stop ends the program, so
// one test can start again with another file. SaveEverything writes the file back, and Read looks
// up single keys in its Tolvanix section. KeyboardOrder and TypeAtEnd imitate a keyboard user, so
// length limits and capital letters are tested on typed input rather than on setText.
class OptionsTest : public DesktopFixture {
 protected:
  // The controls of one tab that take the keyboard, in the dialog's keyboard order.
  QList<QWidget*> KeyboardOrder(QWidget* page) {
    // Starts after the dialog itself and follows the focus chain until it wraps back to the
    // dialog. It keeps only direct children of the page whose focus policy includes Tab, so labels
    // and the other tabs' controls drop out.
    QList<QWidget*> order;
    for (QWidget* w = Options().nextInFocusChain(); w != &Options(); w = w->nextInFocusChain()) {
      if (w->parentWidget() == page && (w->focusPolicy() & Qt::TabFocus)) order << w;
    }
    return order;
  }
  std::string Read(std::string_view key) {
    // "<absent>" is returned for a missing key, so an absent key can be told apart from a key
    // whose value is empty.
    return IniFile(IniPath()).ReadString("Tolvanix", key, "<absent>");
  }
  // Types text at the end of an edit box, as a user would.
  static void TypeAtEnd(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    // Moving the cursor to the end without selecting means the typed keys are appended rather than
    // replacing the current text.
    edit->end(false);
    QTest::keyClicks(edit, text);
  }
};

TEST_F(OptionsTest, ControlsStartAsTheDialogIsMade) {
  Start();
  TForm2& o = Options();
  EXPECT_EQ(o.windowTitle(), "Tolvanix - Options");
  EXPECT_EQ(o.size(), QSize(371, 345));
  // Equal minimum and maximum sizes mean the dialog cannot be resized.
  EXPECT_EQ(o.minimumSize(), o.maximumSize());
  ASSERT_EQ(o.PageControl1->count(), 3);
  EXPECT_EQ(o.PageControl1->tabText(0), "General");
  EXPECT_EQ(o.PageControl1->tabText(1), "Reply from file");
  EXPECT_EQ(o.PageControl1->tabText(2), "Socket Settings");
  EXPECT_EQ(o.PageControl1->currentIndex(), 0);

  EXPECT_EQ(o.LabeledEdit2Label->text(), "Standard username reply");
  EXPECT_EQ(o.LabeledEdit2->text(), "TOLVANIX");
  EXPECT_EQ(o.Label1->text(), "OS reply");
  EXPECT_EQ(o.ComboBox1->currentText(), "WINDOWS");
  EXPECT_TRUE(o.ComboBox1->isEditable());
  ASSERT_EQ(o.ComboBox1->count(), 1);
  EXPECT_EQ(o.ComboBox1->itemText(0), "WINDOWS");
  EXPECT_EQ(o.Button1->text(), "Variable list");
  const std::pair<QCheckBox*, const char*> boxes[] = {
      {o.CheckBox3, "Minimize on start"}, {o.CheckBox1, "Minimize to tray"},
      {o.CheckBox2, "Switch to Active on start"}, {o.CheckBox4, "Enable reply-from-file"},
      {o.CheckBox5, "Do not send a reply twice"}};
  for (const auto& [box, text] : boxes) {
    EXPECT_EQ(box->text(), text);
    EXPECT_FALSE(box->isChecked()) << text;
  }
  EXPECT_EQ(o.Label4->text(), "Filename");
  EXPECT_EQ(o.Edit3->text(), "");
  EXPECT_EQ(o.Button4->text(), "...");
  EXPECT_EQ(o.Label6->text(), "If the file has not changed since the last time it was requested, "
                              "Tolvanix responds with a standard reply instead.");
  EXPECT_EQ(o.Label7->text(), "IP:");
  EXPECT_EQ(o.Edit1->text(), "");
  EXPECT_EQ(o.RadioButton1->text(), "IPv4");
  EXPECT_EQ(o.RadioButton2->text(), "IPv6");
  EXPECT_TRUE(o.RadioButton1->isChecked());
  EXPECT_EQ(o.Label8->text(), "Port:");
  EXPECT_EQ(o.Edit2->text(), "113");  // the load put the default in
  EXPECT_EQ(o.Label9->text(), "Default: 0.0.0.0");
  EXPECT_EQ(o.Label10->text(), "Default: 113.");
  EXPECT_EQ(o.Label13->text(), "If changing the socket settings, please note that you must "
                               "restart Tolvanix for changes to take effect.");
  EXPECT_EQ(o.Button2->text(), "Close");
  EXPECT_EQ(o.OpenDialog1->nameFilters(),
            QStringList({"psyBNC ident file (identreply.txt)", "All files (*)"}));

  // Each tab is checked on its own, because KeyboardOrder filters by page.
  EXPECT_EQ(KeyboardOrder(o.TabSheet1),
            QList<QWidget*>({o.ComboBox1, o.LabeledEdit2, o.Button1, o.CheckBox3, o.CheckBox1,
                             o.CheckBox2}));
  EXPECT_EQ(KeyboardOrder(o.TabSheet3),
            QList<QWidget*>({o.CheckBox4, o.Edit3, o.Button4, o.CheckBox5}));
  EXPECT_EQ(KeyboardOrder(o.TabSheet4),
            QList<QWidget*>({o.Edit1, o.Edit2, o.RadioButton1, o.RadioButton2}));
}

TEST_F(OptionsTest, TheOsBoxTurnsTypedLettersIntoCapitals) {
  Start();
  QLineEdit* edit = Options().ComboBox1->lineEdit();
  // Selecting all first makes the typed letters replace "WINDOWS" instead of being added to it.
  edit->selectAll();
  QTest::keyClicks(edit, "unix-b1");
  EXPECT_EQ(Options().ComboBox1->currentText(), "UNIX-B1");
  // The capitalised text reaches the answering settings and the save, not just the display.
  EXPECT_EQ(Options().TakeAnsweringSettings().OS, "UNIX-B1");
  Options().SaveEverything();
  EXPECT_EQ(Read("Ident Reply - OS"), "UNIX-B1");
}

TEST_F(OptionsTest, TheTemplateBoxRefusesAnEleventhTypedCharacterButKeepsALongerLoadedOne) {
  Start();
  TypeAtEnd(Options().LabeledEdit2, "abcd");
  // The eight letters of "TOLVANIX" plus "ab" make ten characters, and "c" and "d" are refused, so
  // typing stops at ten.
  EXPECT_EQ(Options().LabeledEdit2->text(), "TOLVANIXab");
  Stop();

  WriteIni("Ident Reply - Username=ABCDEFGHIJKLMN\r\n");
  Start();
  QLineEdit* edit = Options().LabeledEdit2;
  // Fourteen characters from the file are kept whole, even though typing allows only ten.
  EXPECT_EQ(edit->text(), "ABCDEFGHIJKLMN");
  TypeAtEnd(edit, "x");
  EXPECT_EQ(edit->text(), "ABCDEFGHIJKLMN");
  QTest::keyClick(edit, Qt::Key_Backspace);
  // Backspace still works above the limit, shortening the text to thirteen characters.
  EXPECT_EQ(edit->text(), "ABCDEFGHIJKLM");
  TypeAtEnd(edit, "y");
  // At thirteen characters the text is still over ten, so the typed "y" is refused as well.
  EXPECT_EQ(edit->text(), "ABCDEFGHIJKLM");
  EXPECT_EQ(Options().TakeAnsweringSettings().UserTemplate, "ABCDEFGHIJKLM");
  Options().SaveEverything();
  EXPECT_EQ(Read("Ident Reply - Username"), "ABCDEFGHIJKLM");
}

TEST_F(OptionsTest, ChoosingAnIpVersionSetsTheAddressOnlyWhenTheChoiceChanges) {
  Start();
  TForm2& o = Options();
  // Switching to IPv6 replaces the address with the IPv6 loopback "::1".
  o.RadioButton2->click();
  EXPECT_EQ(o.Edit1->text(), "::1");
  o.RadioButton1->click();
  EXPECT_EQ(o.Edit1->text(), "0.0.0.0");
  o.Edit1->setText("10.1.1.1");
  o.RadioButton1->click();  // already chosen: nothing runs
  EXPECT_EQ(o.Edit1->text(), "10.1.1.1");
}

struct LoadCase {
  const char* name;
  const char* ini;  // the section's lines
  // Receives the fixture, the main window and the dialog after that case's Start.
  std::function<void(OptionsTest&, TForm1&, TForm2&)> check;
};

TEST_F(OptionsTest, TheSettingsLoadFillsDialogBindingCounterAndWindow) {
  const LoadCase cases[] = {
      {"IPv6 without an address", "IPv4=0\r\n",
       [](OptionsTest&, TForm1& m, TForm2& o) {
         // IPv4=0 selects IPv6, and with no IP key the binding and the edit both get "::1".
         EXPECT_EQ(m.IdIdentServer1.Bindings[0].IPVersion(), Id_IPv6);
         EXPECT_EQ(m.IdIdentServer1.Bindings[0].IP, "::1");
         EXPECT_EQ(o.Edit1->text(), "::1");
         EXPECT_TRUE(o.RadioButton2->isChecked());
       }},
      {"IPv4 with an address", "IPv4=1\r\nIP=127.0.0.9\r\nPort=$71\r\n",
       [](OptionsTest&, TForm1& m, TForm2& o) {
         EXPECT_EQ(m.IdIdentServer1.Bindings[0].IPVersion(), Id_IPv4);
         EXPECT_EQ(m.IdIdentServer1.Bindings[0].IP, "127.0.0.9");
         // A leading "$" is read as hex, so $71 is 0x71, which is 113. The edit still shows the
         // text as written.
         EXPECT_EQ(m.IdIdentServer1.Bindings[0].Port, 113);
         EXPECT_EQ(o.Edit2->text(), "$71");
       }},
      {"no Port", "IP=\r\n",
       [](OptionsTest&, TForm1& m, TForm2& o) {
         // With no Port key the default 113 is used. An empty IP value stays empty in the edit.
         EXPECT_EQ(m.IdIdentServer1.Bindings[0].Port, 113);
         EXPECT_EQ(o.Edit2->text(), "113");
         EXPECT_EQ(o.Edit1->text(), "");
       }},
      {"booleans", "Idents twice=yes\r\nIdent from file=2\r\nMinimize to tray=1\r\n"
                   "Minimize on start=0\r\n",
       [](OptionsTest&, TForm1& m, TForm2& o) {
         // "yes" does not count as true, while "2" for Ident from file does, as the next line
         // shows.
         EXPECT_FALSE(o.CheckBox5->isChecked());
         EXPECT_TRUE(o.CheckBox4->isChecked());
         EXPECT_TRUE(o.CheckBox1->isChecked());
         EXPECT_TRUE(m.MinimizeToTray);
         EXPECT_FALSE(o.CheckBox3->isChecked());
         const AnsweringSettings s = o.TakeAnsweringSettings();
         EXPECT_TRUE(s.IdentFromFile);
         EXPECT_FALSE(s.IdentsTwice);
       }},
      {"texts, any letter case of names", "IDENT REPLY - OS=linux\r\nident reply - username=a?b\r\n"
                                         "Ident from file path=/tmp/identreply.txt\r\n",
       [](OptionsTest&, TForm1&, TForm2& o) {
         // Key names match in any letter case. The OS value is capitalised on load, and the
         // username is kept as written.
         EXPECT_EQ(o.ComboBox1->currentText(), "LINUX");
         EXPECT_EQ(o.LabeledEdit2->text(), "a?b");
         EXPECT_EQ(o.Edit3->text(), "/tmp/identreply.txt");
         EXPECT_EQ(o.TakeAnsweringSettings(),
                   (AnsweringSettings{false, "/tmp/identreply.txt", false, "a?b", "LINUX"}));
       }},
      {"count in hex", "Ident Reply Count=0x10\r\n",
       [](OptionsTest&, TForm1& m, TForm2&) {
         // 0x10 is read as 16, and the status bar's first panel shows the same count.
         EXPECT_EQ(m.TotalReplies(), 16);
         EXPECT_EQ(m.Panels[0]->text(), "Total Replies: 16");
       }},
      {"count not a number", "Ident Reply Count=abc\r\n",
       [](OptionsTest&, TForm1& m, TForm2&) { EXPECT_EQ(m.TotalReplies(), 0); }},
      {"bounds", "Top=-5000\r\nLeft=-5000\r\nWidth=520\r\nHeight=300\r\n",
       [](OptionsTest&, TForm1& m, TForm2&) {
         // The size from the file is applied, while the far off-screen Top and Left are not.
         EXPECT_EQ(m.size(), QSize(520, 300));
         // Opened centred all the same.
         const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
         // Allows 4 pixels of rounding between the frame's centre and the centre of the available
         // screen area.
         EXPECT_LE((m.frameGeometry().center() - centre).manhattanLength(), 4);
       }},
  };
  for (const LoadCase& c : cases) {
    // Each case writes its own file and starts afresh, and must raise no error box.
    SCOPED_TRACE(c.name);
    WriteIni(c.ini);
    Start();
    EXPECT_TRUE(error_boxes_.isEmpty());
    c.check(*this, Main(), Options());
    Stop();
  }
}

TEST_F(OptionsTest, APortThatIsNotANumberStopsTheStartButKeepsTheStoredSettings) {
  // An empty value and "11x" both fail to parse as an integer.
  for (const char* bad : {"", "11x"}) {
    SCOPED_TRACE(bad);
    // The collected boxes are cleared, so the previous iteration's message does not count in this
    // one.
    error_boxes_.clear();
    WriteIni(std::string("Port=") + bad +
             "\r\nOnline on start=1\r\nMinimize to tray=1\r\nIdent Reply Count=55\r\n"
             "Ident Reply - Username=abc\r\nWidth=500\r\n");
    Start();
    // The message quotes the offending text, for example '11x' is not a valid integer value.
    EXPECT_EQ(error_boxes_, QStringList({QStringLiteral("'%1' is not a valid integer value.").arg(bad)}));
    EXPECT_EQ(Options().Edit2->text(), bad);
    EXPECT_EQ(Main().IdIdentServer1.Bindings[0].Port, 0);  // as the window made it
    // The rest of the start-up is not carried out.
    EXPECT_FALSE(Main().IdIdentServer1.Active());
    // Minimize to tray=1 was in the file, but the step that applies it never ran.
    EXPECT_FALSE(Main().MinimizeToTray);
    // A save writes back what the file held, not the defaults.
    Options().SaveEverything();
    // The bad port text is written back unchanged, not replaced by 113.
    EXPECT_EQ(Read("Port"), bad);
    EXPECT_EQ(Read("Ident Reply Count"), "55");
    EXPECT_EQ(Read("Ident Reply - Username"), "abc");
    EXPECT_EQ(Read("Minimize to tray"), "1");
    EXPECT_EQ(Read("Online on start"), "1");
    EXPECT_EQ(Read("Width"), "500");
    Stop();
  }
}

TEST_F(OptionsTest, ASaveWithNoFileWritesTheSixteenKeysInOrder) {
  Start();
  Main().CountReply();
  // After one CountReply and ApplyPending, the saved count below is 1.
  Main().ApplyPending();
  Options().SaveEverything();
  const QStringList lines =
      QString::fromStdString(ReadFileText(IniPath())).split(QStringLiteral("\r\n"));
  const QStringList expected_start = {
      "[Tolvanix]",           "Minimize to tray=0",
      "Online on start=0",    "Minimize on start=0",
      "Ident from file=0",    "Idents twice=0",
      "Ident Reply - OS=WINDOWS", "Ident Reply - Username=TOLVANIX",
      "Ident from file path=", "IP=",
      "Port=113",             "IPv4=1",
      "Ident Reply Count=1"};
  ASSERT_EQ(lines.size(), 18);  // 17 lines, each ended by CR LF
  // The first 13 lines are fixed text. Top and Left follow from wherever the window was placed, so
  // they are compared against the frame.
  EXPECT_EQ(lines.mid(0, 13), expected_start);
  const QRect frame = Main().frameGeometry();
  EXPECT_EQ(lines[13], QStringLiteral("Top=%1").arg(frame.top()));
  EXPECT_EQ(lines[14], QStringLiteral("Left=%1").arg(frame.left()));
  // 468 by 234 is the main window's size when no file sets one.
  EXPECT_EQ(lines[15], "Width=468");
  EXPECT_EQ(lines[16], "Height=234");
  EXPECT_EQ(lines[17], "");
}

TEST_F(OptionsTest, CloseSavesAndSetsTheTrayFlagAndStaysOpenWhenTheFileCannotBeWritten) {
  Start();
  Options().show();
  Options().CheckBox1->setChecked(true);
  Options().Edit2->setText("not checked");
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(IniPath())));  // cannot be written
  // The tray flag is taken from the check box even though the write then fails. The failure keeps
  // the dialog open with exactly one error box.
  Options().Button2->click();
  EXPECT_TRUE(Main().MinimizeToTray);
  EXPECT_TRUE(Options().isVisible());
  ASSERT_EQ(error_boxes_.size(), 1);
  EXPECT_EQ(error_boxes_[0], "Unable to write to " + QString::fromStdString(IniPath()) + ".");

  // With the directory gone, the same click saves and hides the dialog. The port text is saved
  // without any integer check.
  ASSERT_TRUE(QDir().rmdir(QString::fromStdString(IniPath())));
  Options().Button2->click();
  EXPECT_FALSE(Options().isVisible());
  EXPECT_EQ(Read("Minimize to tray"), "1");
  EXPECT_EQ(Read("Port"), "not checked");
}

TEST_F(OptionsTest, TheTitleBarCloseOnlyHides) {
  Start();
  Options().show();
  Options().CheckBox1->setChecked(true);
  // Closing from the title bar hides the dialog without applying the tray flag and without writing
  // the file.
  Options().close();
  EXPECT_FALSE(Options().isVisible());
  EXPECT_FALSE(Main().MinimizeToTray);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(IniPath())));
}

TEST_F(OptionsTest, AChangeInTheDialogAnswersTheNextQueryWithoutASave) {
  const int port = tolvanix::test::FreeLoopbackPort();
  // Binds the server to a free loopback port so the test can query it directly.
  WriteIni("IP=127.0.0.1\r\nPort=" + std::to_string(port) + "\r\n");
  const std::string before = ReadFileText(IniPath());
  Start();
  // Triggering Active1 starts the server listening on that port.
  Main().Active1->trigger();
  tolvanix::test::LoopbackClient client("127.0.0.1", port);

  Options().LabeledEdit2->selectAll();
  QTest::keyClicks(Options().LabeledEdit2, "neo");
  Options().ComboBox1->lineEdit()->selectAll();
  QTest::keyClicks(Options().ComboBox1->lineEdit(), "unix");
  ASSERT_TRUE(client.Send("1, 2\r\n"));
  // The typed "neo" and the capitalised "UNIX" are used at once, without SaveEverything.
  EXPECT_EQ(client.ReadLine().value_or(""), "1, 2 : USERID : UNIX : neo\r\n");

  // The reply file, switched on with the check box alone.
  WriteFileText(Dir() + "identreply.txt", "fromfile\r\nsecond\r\n");
  Options().Edit3->setText(QString::fromStdString(Dir() + "identreply.txt"));
  // Only the check box and the path are changed, and the reply is the file's first line.
  Options().CheckBox4->setChecked(true);
  ASSERT_TRUE(client.Send("3, 4\r\n"));
  EXPECT_EQ(client.ReadLine().value_or(""), "3, 4 : USERID : UNIX : fromfile\r\n");
  // None of these changes wrote the ini file.
  EXPECT_EQ(ReadFileText(IniPath()), before);
}

TEST_F(OptionsTest, TheFileChooserOffersTheIdentFileFirstAndFillsThePath) {
  Start();
  const std::string path = Dir() + "identreply.txt";
  WriteFileText(path, "x\n");
  QString filter_when_open;
  // The single shot is posted before Button4Click opens the file chooser. It runs inside the
  // chooser's own event loop, while Button4Click is still waiting.
  QTimer::singleShot(0, &Options(), [&] {
    // Recorded while the chooser is open, to prove the ident file filter is selected first.
    filter_when_open = Options().OpenDialog1->selectedNameFilter();
    Options().OpenDialog1->selectFile(QString::fromStdString(path));
    static_cast<QDialog*>(Options().OpenDialog1)->accept();  // as the dialog's Open button
  });
  Options().Button4Click();
  EXPECT_EQ(filter_when_open, "psyBNC ident file (identreply.txt)");
  EXPECT_EQ(Options().Edit3->text(), QString::fromStdString(path));

  // Cancelling the chooser leaves the earlier path in the edit.
  QTimer::singleShot(0, &Options(), [&] { Options().OpenDialog1->reject(); });
  Options().Button4Click();
  EXPECT_EQ(Options().Edit3->text(), QString::fromStdString(path));
}

TEST_F(OptionsTest, TheVariableListIsOneWindowThatOutlivesTheDialog) {
  Start();
  Options().show();
  Options().Button1->click();
  // A second click reuses the same window instead of opening another.
  Options().Button1->click();
  TForm3& variables = Program().Form3();
  EXPECT_TRUE(variables.isVisible());
  EXPECT_FALSE(variables.isModal());
  EXPECT_EQ(variables.size(), QSize(278, 337));
  Options().close();
  // Closing the Options dialog leaves the variable list open.
  EXPECT_TRUE(variables.isVisible());
  EXPECT_EQ(variables.Label8->text(), QString::fromUtf8("$user may return \"François Hébert\""));
  // Under "!user" the example name loses its non-ASCII letters, while "$user" keeps them.
  EXPECT_EQ(variables.Label10->text(), "!user may return \"FranoisHbert\"");
  variables.Button1->click();
  EXPECT_FALSE(variables.isVisible());
}

}  // namespace
}  // namespace tolvanix::desktop::test
