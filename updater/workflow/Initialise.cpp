// Start-up and end of the controller: transport, configuration documents, client state, first page and timer 1.
#include "ClientState.h"
#include "ConfigFile.h"
#include "Environment.h"
#include "FileUtils.h"
#include "Folder.h"
#include "HttpClient.h"
#include "UpdateController.h"
#include "WorkFolder.h"

CUpdateController::CUpdateController(IPageHost& host) : m_host(host)
{
    // Reports are delivered on the UI thread; the port keeps no reference once closed.
    m_pPort = std::make_shared<CEventPort>(
        host, [this](unsigned kind, int progress, const std::string& text) { HandleReport(kind, progress, text); });
}

CUpdateController::~CUpdateController()
{
    Shutdown();
}

void CUpdateController::Initialise(const std::wstring& moduleDir, bool mini)
{
    m_strModuleDir = moduleDir;
    if (m_strModuleDir.empty() || (m_strModuleDir.back() != L'/' && m_strModuleDir.back() != L'\\'))
        m_strModuleDir += L'/';

    const std::string folder = ToNarrow(m_strModuleDir);
    // Started in a work folder, the program holds its lock (handed over by whoever
    // started it, or taken now) until it ends; elsewhere there is no lock file.
    m_pWorkLock = std::make_unique<FolderLock>();
    m_pWorkLock->Adopt(folder, kWorkLockName);
    m_strLocalPath = folder + "config/local.xml";
    m_strConfigPath = folder + "config/config.xml";

    // The transport reports through the port only: its threads never see this controller.
    m_pTransport = std::make_unique<HttpClient>();
    m_pTransport->SetSettingsPath(m_strConfigPath);
    m_pTransport->Init(m_strModuleDir.c_str());
    std::shared_ptr<CEventPort> port = m_pPort;
    m_pTransport->SetEventCallback(
        [port](unsigned kind, const char* text) { ForwardTransportEvent(*port, kind, text); });

    m_pLocal = std::make_unique<CConfigFile>();
    m_pConfig = std::make_unique<CConfigFile>();
    m_pConfig->Load(m_strConfigPath);

    const std::string fromVersionFile = InitClientState(*m_pLocal, m_strLocalPath, m_pConfig.get());

    // The durable record outlives the work folder. One that cannot be trusted is replaced
    // by a fresh one; a version file the suite wrote raises it.
    std::string why;
    m_record = LoadDurableRecord(why);
    if (!why.empty()) {
        DebugOutput("durable record ignored: " + why);
        SaveDurableRecord(m_record);
    }
    RaiseInstalledRecord(fromVersionFile);

    if (mini) {
        m_host.NavigateTo("home.html#/loading");
        m_bMini = true;
    }
    StartTimer(TIMER_CHECK);
}

void CUpdateController::Shutdown()
{
    m_bEnded = true;
    if (m_pPort)
        m_pPort->Close();
    m_pTransport.reset();
    m_pLocal.reset();
    m_pConfig.reset();
}
