// SPDX-License-Identifier: GPL-2.0-or-later
// A Qt generic plugin that stands for a user's own code loaded into the program: it writes
// the capability lines of the process it runs in to the file $CAPREPORT_FILE.
#include <QGenericPlugin>
#include <fstream>
#include <string>

class CapReportPlugin : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "capreport.json")

 public:
  QObject* create(const QString&, const QString&) override {
    std::ifstream status("/proc/self/status");
    std::ofstream report(qgetenv("CAPREPORT_FILE").toStdString());
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Cap", 0) == 0) {
        report << line << '\n';
      }
    }
    return nullptr;
  }
};

#include "CapReportPlugin.moc"
