#include "cli/DevicesCommand.h"

#include "airplay/Scheduler.h"
#include "airplay/ServiceBrowser.h"
#include "cli/Console.h"
#include "diagnostics/SystemLog.h"

#include <QCoreApplication>
#include <QTimer>

namespace {

using namespace std::chrono_literals;

constexpr auto resolutionLimit = 2s;

QString field(const QString& text)
{
    QString clean = text.simplified();
    clean.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return clean.isEmpty() ? QStringLiteral("-") : clean;
}

} // namespace

DevicesCommand::DevicesCommand(Console& console, int waitSeconds, QObject* parent)
    : QObject(parent), m_console(console), m_waitSeconds(waitSeconds),
      m_browser(std::make_unique<ServiceBrowser>(Scheduler::system()))
{
}

DevicesCommand::~DevicesCommand() = default;

QString DevicesCommand::line(const Device& device)
{
    const QString host = device.address.contains(QLatin1Char(':'))
                             ? QStringLiteral("[%1]").arg(device.address)
                             : device.address;
    return QStringLiteral("%1\t%2:%3\t%4\t%5")
        .arg(field(device.name), host)
        .arg(device.port)
        .arg(field(device.model), field(device.osVersion));
}

int DevicesCommand::run()
{
    auto* limit = new QTimer(this);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, this, &DevicesCommand::resolveNext);
    connect(m_browser.get(), &ServiceBrowser::didFindService, this,
            [this, limit](const ServiceRecord& service, bool moreComing) {
                if (!limit->isActive()) {
                    return;
                }
                m_found.removeAll(service.name);
                m_found << service.name;
                if (!moreComing) {
                    limit->stop();
                    resolveNext();
                }
            });
    connect(m_browser.get(), &ServiceBrowser::didRemoveService, this,
            [this](const ServiceRecord& service, bool) { m_found.removeAll(service.name); });
    connect(m_browser.get(), &ServiceBrowser::didResolveAddress, this, [this](const ServiceRecord& device) {
        m_resolved << device;
        resolveNext();
    });
    connect(m_browser.get(), &ServiceBrowser::didNotResolve, this,
            [this](const ServiceRecord& device, const QString& error) {
                systemLog(QStringLiteral("\"%1\" was found but not resolved: %2").arg(device.name, error));
                resolveNext();
            });
    m_browser->searchForServices(QStringLiteral("_airplay._tcp"), QStringLiteral("local."));
    limit->start(std::chrono::seconds(m_waitSeconds));
    QCoreApplication::exec();
    return m_exit;
}

// One resolution at a time: a new one would replace the one under way.
void DevicesCommand::resolveNext()
{
    if (m_found.isEmpty()) {
        finish();
        return;
    }
    ServiceRecord next;
    next.name = m_found.takeFirst();
    m_browser->resolve(next, resolutionLimit);
}

void DevicesCommand::finish()
{
    for (const ServiceRecord& device : m_resolved) {
        m_console.say(line({device.name, device.connectTarget(), device.port, device.txt.modelName(),
                            device.txt.systemVersion()}));
    }
    m_exit = static_cast<int>(Exit::Ok);
    if (m_resolved.isEmpty()) {
        m_exit = m_browser->isDaemonReachable()
                     ? m_console.fail(Exit::NoDevice,
                                      QStringLiteral("no Apple TV found within %1 s").arg(m_waitSeconds))
                     : m_console.fail(Exit::NoDiscovery,
                                      QStringLiteral("Apple TVs cannot be looked for: the Avahi daemon "
                                                     "(avahi-daemon) is not running"));
    }
    QCoreApplication::exit(m_exit);
}
