/*
 * Runs the main client window, which connects a process server, reached over a socket, with the
 * controller's variables, reached through the QzData1 data control. One state record, m_stato,
 * holds the current command text, the mode, the connection flag, the last process status and the
 * variable names and values in use; menu items, buttons, drop-downs and two timers read and change
 * it. In the manual modes the one-second timer resends the current command; in the automatic mode
 * the 500 ms timer reads QB0, turns it into a valve pair and sends that. Status replies pass
 * through m_reader into applicaStato, and every dialog goes through a Prompts object.
 */
#include "client/Form1.h"

#include "client/Comando.h"
#include "client/CommandButton.h"
#include "client/Dialog.h"
#include "client/Dialog1.h"
#include "client/DispatchVariableAccess.h"
#include "client/FormData.h"
#include "client/Shape.h"
#include "client/TextFit.h"
#include "client/Twips.h"
#include "client/WidgetPrompts.h"
#include "client/Winsock.h"

#include "platform/hosting/Form.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>

#include <cmath>
#include <limits>

namespace client {

namespace {

// Colours of the connection indicator: red when not connected, green once the socket connects,
// yellow when a command could not be sent.
const QColor Rosso(255, 0, 0);
const QColor Verde(0, 192, 0);
const QColor Giallo(255, 255, 0);

const QString InserireIndirizzo = QStringLiteral("Inserire indirizzo");
const QString InserireValore = QStringLiteral("inserire valore della variabile");
const QString ScritturaVariabileSuOrvik = QStringLiteral("scrittura variabile su orvik");
const QString ScritturaSuOrvik = QStringLiteral("scrittura su orvik");
const QString Errore = QStringLiteral("Errore:");

// The controller inputs box_variabile offers, with what the operator is
// told once one was written.
struct Ingresso {
    // Also the address that is written.
    QString testo; // the item, which is also the address
    QString conferma;
};
const Ingresso Ingressi[] = {
    {QStringLiteral("I0.0"), QStringLiteral("Nel bit I0.0 è stato scritto il valore del finecorsa pieno")},
    {QStringLiteral("I0.1"), QStringLiteral("Nel bit I0.1 è stato scritto il valore del finecorsa vuoto")},
    {QStringLiteral("I1"), QStringLiteral("Nel byte I1 è stato scritto il valore del livello")},
};

// Null for "variabile qualsiasi" and for any text typed into the editable box that matches no
// entry.
const Ingresso* ingressoPer(const QString& testo)
{
    for (const Ingresso& i : Ingressi) {
        if (i.testo == testo)
            return &i;
    }
    return nullptr;
}

// A controller value compared as a number, as the flows compare it with 0,
// 1, 2 and 3; a value never read counts as 0. None for a value that is not
// a whole number.
std::optional<qint32> interoDi(const platform::com::Variant& valore)
{
    platform::com::Variant r8;
    if (FAILED(platform::com::Variant::changeType(r8, valore, VT_R8)))
        return std::nullopt;
    const double d = r8.r8();
    // Passing through a double accepts "2" or 2.0 but rejects 2.5; a NaN fails the equality test,
    // and infinities or values past the 32-bit range fail the bounds test.
    if (!(d == std::trunc(d)) || d < std::numeric_limits<qint32>::min() ||
        d > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return static_cast<qint32>(d);
}

QString testoQzData1Mancante(HRESULT h)
{
    // Only an unrecognised class string or an unregistered class counts as "not registered"; any
    // other failure is reported as a library that cannot be loaded.
    const bool registrata = h != CO_E_CLASSSTRING && h != REGDB_E_CLASSNOTREG;
    const QString causa = registrata
                              ? QStringLiteral("la sua libreria non si può caricare")
                              : QStringLiteral("la classe %1 non è registrata")
                                    .arg(QLatin1String(FormData::ProgId.data(), FormData::ProgId.size()));
    return QStringLiteral("Impossibile creare il controllo dati QzData1: %1 (codice 0x%2).\n"
                          "Le variabili di orvik non verranno lette né scritte.")
        .arg(causa, QString::number(static_cast<quint32>(h), 16).toUpper());
}

QString testoConnessioneFallita(const QString& indirizzo, int porta, QAbstractSocket::SocketError errore)
{
    // Checked first, so a blank address gets its own message whatever the socket error was.
    if (indirizzo.trimmed().isEmpty())
        return QStringLiteral("Connessione non riuscita: non è stato inserito l'indirizzo del server.");
    QString causa;
    switch (errore) {
    case QAbstractSocket::HostNotFoundError:
        causa = QStringLiteral("indirizzo sconosciuto");
        break;
    case QAbstractSocket::ConnectionRefusedError:
        causa = QStringLiteral("connessione rifiutata, il server non è in ascolto");
        break;
    case QAbstractSocket::SocketTimeoutError:
        causa = QStringLiteral("il server non risponde");
        break;
    case QAbstractSocket::NetworkError:
        causa = QStringLiteral("rete non raggiungibile");
        break;
    default:
        causa = QStringLiteral("errore di rete");
        break;
    }
    return QStringLiteral("Connessione al server %1 sulla porta %2 non riuscita: %3.")
        .arg(indirizzo, QString::number(porta), causa);
}

QComboBox* makeCombo(QWidget* parent, const char* name, const QString& text, const QStringList& items)
{
    // Editable so the operator can type an item, NoInsert so typed text is never added to the
    // list, and index -1 so the prompt text shows without selecting an item. Each box stays hidden
    // until a menu item or another box shows it.
    auto* box = new QComboBox(parent);
    box->setObjectName(QLatin1String(name));
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->addItems(items);
    box->setCurrentIndex(-1);
    box->setEditText(text);
    // Show the start of the text, as a drop-down of fixed width would.
    box->lineEdit()->setCursorPosition(0);
    box->hide();
    return box;
}

} // namespace

// A null prompts object gets window-based prompts; a null qzData1 makes createControls create the
// data control. The order matters: Form_Load uses the timers and Shape1 that createControls makes.
Form1::Form1(std::unique_ptr<Prompts> prompts, std::unique_ptr<VariableAccess> qzData1, QWidget* parent)
    : QMainWindow(parent)
    , m_prompts(prompts ? std::move(prompts) : std::make_unique<WidgetPrompts>(this))
    , m_qzData1(std::move(qzData1))
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Applicazione Client"));
    createControls();
    createMenus();
    Form_Load();
}

Form1::~Form1() = default;

void Form1::setQzData1(std::unique_ptr<VariableAccess> qzData1)
{
    // A null argument gives an access object without a control, whose every call answers
    // NotConnected.
    m_qzData1 = qzData1 ? std::move(qzData1) : std::make_unique<DispatchVariableAccess>();
}

void Form1::creaQzData1()
{
    m_formHost = std::make_unique<platform::hosting::Form>(this);
    m_formHost->setObjectName(QStringLiteral("form"));
    // Its one control is invisible at run time.
    m_formHost->hide();
    platform::com::ComPtr<IDispatch> control;
    // The access object is replaced even when loading fails, so m_qzData1 is never left null; with
    // an empty control, its reads and writes answer NotConnected.
    const HRESULT h = FormData::load(*m_formHost, control);
    m_qzData1 = std::make_unique<DispatchVariableAccess>(std::move(control));
    if (SUCCEEDED(h))
        return;
    // Over the window once it runs, not from inside its constructor.
    QTimer::singleShot(0, this, [this, h] { m_prompts->messageBox(testoQzData1Mancante(h), Errore); });
}

void Form1::createControls()
{
    auto* area = new QWidget(this);
    area->setObjectName(QStringLiteral("area"));
    setCentralWidget(area);
    // The form's size is that of the area under the menu bar: the controls
    // reach down to 1695 twips, which a caption and a menu bar taken from
    // 1830 twips would cut off.
    area->setMinimumSize(Twips::size(area, 5730, 1830));
    // The layout was made for a small 8 point dialog font.
    QFont small = area->font();
    small.setPointSize(8);
    area->setFont(small);

    const auto button = [area](const char* name, const QString& caption) {
        auto* b = new CommandButton(caption, area);
        b->setObjectName(QLatin1String(name));
        // Without auto-default, Enter in the drop-downs does not press one of the valve buttons.
        b->setAutoDefault(false);
        return b;
    };
    Command_apri = button("Command_apri", QStringLiteral("valvola ingresso"));
    Command_chiudi = button("Command_chiudi", QStringLiteral("valvola uscita"));
    Command_stop = button("Command_stop", QStringLiteral("stop"));
    Twips::place(Command_apri, 120, 120, 1095, 495);
    Twips::place(Command_chiudi, 120, 720, 1095, 495);
    Twips::place(Command_stop, 120, 1320, 1095, 375);
    connect(Command_apri, &QPushButton::clicked, this, &Form1::Command_apri_Click);
    connect(Command_chiudi, &QPushButton::clicked, this, &Form1::Command_chiudi_Click);
    connect(Command_stop, &QPushButton::clicked, this, &Form1::Command_stop_Click);

    Label_stato = new QLabel(QStringLiteral("Stato"), area);
    Label_stato->setObjectName(QStringLiteral("Label_stato"));
    Twips::place(Label_stato, 1560, 120, 495, 375);

    Shape1 = new Shape(area);
    Shape1->setObjectName(QStringLiteral("Shape1"));
    Twips::place(Shape1, 2280, 120, 375, 375);

    Label_ip_server = new QLabel(area);
    Label_ip_server->setObjectName(QStringLiteral("Label_ip_server"));
    Label_ip_server->setWordWrap(true);
    Twips::place(Label_ip_server, 2880, 120, 1575, 375);

    box_destinazione = makeCombo(
        area, "box_destinazione", QStringLiteral("scegli destinazione"),
        {QStringLiteral("valvola apri"), QStringLiteral("valvola chiudi"), QStringLiteral("livello")});
    box_valore = makeCombo(area, "box_valore", QStringLiteral("scegli valore"),
                           {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("variabile letta")});
    box_variabile = makeCombo(area, "box_variabile", QStringLiteral("scegli variabile"),
                              {QStringLiteral("I0.0"), QStringLiteral("I0.1"), QStringLiteral("I1"),
                               QStringLiteral("variabile qualsiasi")});
    Box_valore2 = makeCombo(area, "Box_valore2", QStringLiteral("valore"),
                            {QStringLiteral("finecorsa pieno"), QStringLiteral("finecorsa vuoto"),
                             QStringLiteral("livello"), QStringLiteral("valore arbitrario")});
    Twips::place(box_destinazione, 1560, 600, 1935, 315);
    Twips::place(box_valore, 3960, 600, 1335, 315);
    Twips::place(box_variabile, 1560, 1080, 1935, 315);
    Twips::place(Box_valore2, 3960, 1080, 1215, 315);
    connect(box_destinazione, &QComboBox::activated, this, &Form1::box_destinazione_Click);
    connect(box_valore, &QComboBox::activated, this, &Form1::box_valore_Click);
    connect(box_variabile, &QComboBox::activated, this, &Form1::box_variabile_Click);
    connect(Box_valore2, &QComboBox::activated, this, &Form1::Box_valore2_Click);

    Timer_manuale = new QTimer(this);
    Timer_manuale->setObjectName(QStringLiteral("Timer_manuale"));
    Timer_manuale->setInterval(1000);
    connect(Timer_manuale, &QTimer::timeout, this, &Form1::Timer_manuale_Timer);
    Timer_automatico = new QTimer(this);
    Timer_automatico->setObjectName(QStringLiteral("Timer_automatico"));
    Timer_automatico->setInterval(500);
    connect(Timer_automatico, &QTimer::timeout, this, &Form1::Timer_automatico_Timer);

    Winsock1 = new Winsock(this);
    Winsock1->setObjectName(QStringLiteral("Winsock1"));
    connect(Winsock1, &Winsock::ConnectEvent, this, &Form1::Winsock1_Connect);
    connect(Winsock1, &Winsock::DataArrival, this, &Form1::Winsock1_DataArrival);
    // Never a box from inside the connect menu item itself.
    connect(Winsock1, &Winsock::ConnectFailed, this, &Form1::Winsock1_ConnectFailed, Qt::QueuedConnection);
    // Complete status records from the socket data arrive here through applicaStato.
    connect(&m_reader, &StatusReader::statusRead, this, &Form1::applicaStato);

    m_dialog = new Dialog(this);
    m_dialog1 = new Dialog1(this);

    // The minimum size covers only the area, so the menu bar's height is added on top.
    resize(area->minimumSize() + QSize(0, menuBar()->sizeHint().height()));

    // Only when no access object was injected through the constructor.
    if (!m_qzData1)
        creaQzData1();
}

void Form1::createMenus()
{
    const auto item = [this](QMenu* menu, const char* name, const QString& caption, void (Form1::*slot)()) {
        QAction* action = menu->addAction(caption);
        action->setObjectName(QLatin1String(name));
        connect(action, &QAction::triggered, this, slot);
    };

    QMenu* connessione = menuBar()->addMenu(QStringLiteral("&connessione"));
    connessione->setObjectName(QStringLiteral("connessione"));
    item(connessione, "connetti", QStringLiteral("&connetti"), &Form1::connetti_Click);
    item(connessione, "disconnetti", QStringLiteral("&disconnetti"), &Form1::disconnetti_Click);

    QMenu* modalita = menuBar()->addMenu(QStringLiteral("&modalità"));
    modalita->setObjectName(QStringLiteral("modalita"));
    item(modalita, "completamente_manuale", QStringLiteral("&completamente manuale"),
         &Form1::completamente_manuale_Click);
    item(modalita, "read_write_manuale", QStringLiteral("&read/write manuale da orvik"),
         &Form1::read_write_manuale_Click);
    item(modalita, "completamente_automatico", QStringLiteral("&completamente automatico"),
         &Form1::completamente_automatico_Click);

    QMenu* esegui = menuBar()->addMenu(QStringLiteral("&esegui"));
    esegui->setObjectName(QStringLiteral("esegui"));
    item(esegui, "leggi_variabile", QStringLiteral("&leggi variabile"), &Form1::leggi_variabile_Click);
    item(esegui, "scrivi_variabile", QStringLiteral("&scrivi variabile"), &Form1::scrivi_variabile_Click);
    item(esegui, "invia_variabile", QStringLiteral("&invia variabile"), &Form1::invia_variabile_Click);
    item(esegui, "rileva_stato_processo", QStringLiteral("&rileva stato processo"),
         &Form1::rileva_stato_processo_Click);

    QMenu* visualizza = menuBar()->addMenu(QStringLiteral("&visualizza"));
    visualizza->setObjectName(QStringLiteral("visualizza"));
    item(visualizza, "comandi_processo", QStringLiteral("&comandi processo"), &Form1::comandi_processo_Click);
    item(visualizza, "stato_connessione", QStringLiteral("&stato connessione"),
         &Form1::stato_connessione_Click);
    item(visualizza, "ip_server", QStringLiteral("&ip server"), &Form1::ip_server_Click);

    QMenu* help = menuBar()->addMenu(QStringLiteral("&help"));
    help->setObjectName(QStringLiteral("help"));
    item(help, "morsettiera_virtuale", QStringLiteral("&morsettiera virtuale"),
         &Form1::morsettiera_virtuale_Click);
    item(help, "indirizzi_orvik", QStringLiteral("&indirizzi orvik"), &Form1::indirizzi_orvik_Click);
}

// Start-up state: not connected, fully manual, manual timer running, command "00S999" with both
// valves closed and a placeholder level of 999.
void Form1::Form_Load()
{
    m_stato.stato_connessione = StatoConnessione::non_connesso;
    m_stato.modalita = Modalita::completamente_manuale;
    Timer_automatico->stop();
    Timer_manuale->start();
    m_stato.stato_processo = {};
    m_stato.livello_comando = 999;
    m_stato.comando = Comando::build(u"00", m_stato.livello_comando);
    Shape1->SetFillColor(Rosso);
}

// --- modes -----------------------------------------------------------------

void Form1::setModalita(QLatin1String modalita, TimerAttivo timer, Pulsanti pulsanti)
{
    m_stato.modalita = modalita;
    if (timer == TimerAttivo::Automatico) {
        Timer_automatico->start();
        Timer_manuale->stop();
    } else {
        Timer_automatico->stop();
        Timer_manuale->start();
    }
    const bool enabled = pulsanti == Pulsanti::Abilitati;
    Command_apri->setEnabled(enabled);
    Command_chiudi->setEnabled(enabled);
    Command_stop->setEnabled(enabled);
}

void Form1::completamente_manuale_Click()
{
    setModalita(Modalita::completamente_manuale, TimerAttivo::Manuale, Pulsanti::Abilitati);
}

void Form1::read_write_manuale_Click()
{
    setModalita(Modalita::read_write_manuale, TimerAttivo::Manuale, Pulsanti::Disabilitati);
}

void Form1::completamente_automatico_Click()
{
    setModalita(Modalita::completamente_automatico, TimerAttivo::Automatico, Pulsanti::Disabilitati);
}

// --- view and help ---------------------------------------------------------

void Form1::comandi_processo_Click()
{
    // The three buttons move together, so Command_apri's hidden state decides the toggle for all
    // of them.
    const bool show = Command_apri->isHidden();
    Command_apri->setVisible(show);
    Command_chiudi->setVisible(show);
    Command_stop->setVisible(show);
}

void Form1::stato_connessione_Click()
{
    const bool show = Shape1->isHidden();
    Shape1->setVisible(show);
    Label_stato->setVisible(show);
}

void Form1::ip_server_Click()
{
    // The text is rebuilt on every click, so it shows the address entered by the latest connetti.
    Label_ip_server->setText(QStringLiteral("indirizzo del server:  ") + m_stato.indirizzo_server);
    TextFit::shrinkToFit(Label_ip_server);
    Label_ip_server->setVisible(Label_ip_server->isHidden());
}

void Form1::morsettiera_virtuale_Click() { m_dialog->showModeless(); }

void Form1::indirizzi_orvik_Click() { m_dialog1->showModeless(); }

// --- process link ----------------------------------------------------------

void Form1::connetti_Click()
{
    if (m_stato.stato_connessione == StatoConnessione::connesso) {
        m_prompts->messageBox(QStringLiteral("Si è già connessi al server.Per stabilire una nuova "
                                             "connessione è neccessario disconnettersi"),
                              QStringLiteral("Attenzione: connessione già avvenuta"));
        return;
    }
    // Any text is accepted here, even an empty one; testoConnessioneFallita gives a blank address
    // its own message.
    m_stato.indirizzo_server = m_prompts->inputBox(QStringLiteral("Inserire l'indirizzo ip del server"),
                                                   QStringLiteral("Finestra di connessione"), QString());
    // Reset so that data left from an earlier connection is not joined to the new stream.
    m_reader.reset();
    Winsock1->SetRemoteHost(m_stato.indirizzo_server);
    Winsock1->SetRemotePort(m_serverPort);
    // Connect only starts the attempt; Winsock1_Connect or Winsock1_ConnectFailed reports the
    // outcome later. A failed attempt still leaves the flag connected until disconnetti.
    Winsock1->Connect();
    // Connected as far as the menu is concerned, whatever the socket does.
    m_stato.stato_connessione = StatoConnessione::connesso;
}

void Form1::disconnetti_Click()
{
    Winsock1->Close();
    Shape1->SetFillColor(Rosso);
    m_stato.stato_connessione = StatoConnessione::non_connesso;
}

void Form1::Winsock1_Connect() { Shape1->SetFillColor(Verde); }

void Form1::Winsock1_ConnectFailed(QAbstractSocket::SocketError error)
{
    m_prompts->messageBox(testoConnessioneFallita(m_stato.indirizzo_server, m_serverPort, error),
                          QStringLiteral("Errore di connessione:"));
}

// When the socket is not connected nothing is queued: the command stays in m_stato.comando for the
// manual timer to send once it connects.
void Form1::invia_comando()
{
    if (Winsock1->State() == Winsock::Connected) {
        Winsock1->SendData(m_stato.comando);
        return;
    }
    Shape1->SetFillColor(Giallo);
}

// The request is simply the current command text, sent as invia_comando would send it.
void Form1::rileva()
{
    if (Winsock1->State() == Winsock::Connected) {
        Winsock1->SendData(m_stato.comando);
        return;
    }
    m_prompts->messageBox(QStringLiteral("Per ricevere lo stato del processo bisogna connettersi"),
                          QStringLiteral("Attenzione:"));
}

QString Form1::testoStato(const StatoProcesso& stato)
{
    return QStringLiteral("il finecorsa-pieno vale: ") + QString::number(stato.finecorsa_pieno) +
           QStringLiteral(", il finecorsa-vuoto vale: ") + QString::number(stato.finecorsa_vuoto) +
           QStringLiteral(", il livello nel serbatoio è: ") + QString::number(stato.livello);
}

void Form1::rileva_stato_processo_Click()
{
    rileva();
    // The answer to the request above comes later: this shows what was there.
    m_prompts->messageBox(testoStato(m_stato.stato_processo),
                          QStringLiteral("Stato del serbatoio pervenuto dal server:"));
}

// The command changes in every mode but is sent at once only in the fully manual mode. Example:
// apri with level 999 gives "10S999".
void Form1::premiPulsante(QStringView coppiaValvole)
{
    m_stato.comando = Comando::build(coppiaValvole, m_stato.livello_comando);
    if (m_stato.modalita != Modalita::completamente_manuale)
        return;
    invia_comando();
}

void Form1::Command_apri_Click() { premiPulsante(u"10"); }

void Form1::Command_chiudi_Click() { premiPulsante(u"01"); }

void Form1::Command_stop_Click() { premiPulsante(u"00"); }

// Runs in both manual modes, resending the latest command each second while connected.
void Form1::Timer_manuale_Timer()
{
    if (Winsock1->State() == Winsock::Connected)
        Winsock1->SendData(m_stato.comando);
}

void Form1::Winsock1_DataArrival(qint64)
{
    QString data;
    // GetData hands over whatever has arrived, possibly part of a record; m_reader gathers it into
    // whole records.
    Winsock1->GetData(data);
    m_reader.feed(data);
}

void Form1::applicaStato(const StatoProcesso& stato)
{
    // Stored before the controller inputs are written, since scriviIngressi reads the stored
    // status.
    m_stato.stato_processo = stato;
    if (m_stato.modalita == Modalita::completamente_automatico)
        scriviIngressi();
    emit processStateReceived(stato);
}

// --- controller variables --------------------------------------------------

QString Form1::testoValore(const platform::com::Variant& valore)
{
    platform::com::Variant testo;
    // An empty text when the value cannot be turned into a string.
    if (FAILED(platform::com::Variant::changeType(testo, valore, VT_BSTR)))
        return {};
    return QString::fromStdString(testo.bstr());
}

std::optional<qint32> Form1::chiediNumero(const QString& prompt, const QString& title)
{
    // Trimmed first: " 12 " gives 12. An empty or cancelled answer gives none silently; "1.5"
    // gives none after a message.
    const QString testo = m_prompts->inputBox(prompt, title, QString()).trimmed();
    if (testo.isEmpty())
        return std::nullopt;
    bool ok = false;
    const qint32 numero = testo.toInt(&ok, 10);
    if (ok)
        return numero;
    m_prompts->messageBox(QStringLiteral("\"%1\" non è un numero intero: non è stato usato.").arg(testo),
                          Errore);
    return std::nullopt;
}

bool Form1::chiediValoreScrittura()
{
    const auto valore = chiediNumero(InserireValore, ScritturaSuOrvik);
    // valore_scrittura keeps its previous value when no number is given.
    if (valore)
        m_stato.valore_scrittura = *valore;
    return valore.has_value();
}

// The write's result is ignored; the operator gets no message on failure.
void Form1::scriviVariabile() { m_qzData1->WriteVariable(m_stato.nome_variabile, m_stato.valore_scrittura); }

void Form1::chiediEScriviVariabile()
{
    // The address is taken as typed, even empty; nothing is written if no value follows.
    m_stato.nome_variabile = m_prompts->inputBox(InserireIndirizzo, ScritturaVariabileSuOrvik, QString());
    if (chiediValoreScrittura())
        scriviVariabile();
}

void Form1::Timer_automatico_Timer()
{
    if (m_stato.modalita != Modalita::completamente_automatico)
        return;
    m_stato.nome_variabile = QStringLiteral("QB0");
    // A failed read leaves valore_qb0 as it was.
    m_qzData1->ReadVariable(m_stato.nome_variabile, m_stato.valore_qb0);
    // Example: QB0 = 3 gives pair "11" and, with level 999, command "11S999". A value outside 0..3
    // or not a whole number keeps the previous command, which is still sent.
    if (const auto qb0 = interoDi(m_stato.valore_qb0)) {
        if (const auto coppia = Comando::valvePairForQb0(*qb0))
            m_stato.comando = Comando::build(*coppia, m_stato.livello_comando);
    }
    invia_comando();
}

void Form1::scriviIngressi()
{
    const StatoProcesso& s = m_stato.stato_processo;
    // Three separate writes, in this order, with their results ignored.
    m_qzData1->WriteVariable(QStringLiteral("I0.0"), s.finecorsa_pieno);
    m_qzData1->WriteVariable(QStringLiteral("I0.1"), s.finecorsa_vuoto);
    m_qzData1->WriteVariable(QStringLiteral("I1"), s.livello);
}

void Form1::leggi_variabile_Click()
{
    const QString prompt =
        m_stato.modalita == Modalita::read_write_manuale
            ? QStringLiteral("Inserire indirizzo (Q0.0 per la valvola di apertura, Q0.1 per "
                             "la valvola di chiusura)")
            : InserireIndirizzo;
    m_stato.nome_variabile =
        m_prompts->inputBox(prompt, QStringLiteral("lettura variabile da orvik"), QString());
    // A failed read shows the value read before.
    m_qzData1->ReadVariable(m_stato.nome_variabile, m_stato.variabile_letta);
    m_prompts->messageBox(QStringLiteral("Il valore della variabile è : ") +
                              testoValore(m_stato.variabile_letta),
                          QStringLiteral("La variabile è stata letta"));
}

void Form1::scrivi_variabile_Click()
{
    if (m_stato.modalita == Modalita::read_write_manuale) {
        // In this mode writing continues through box_variabile and then Box_valore2, each shown by
        // the previous step.
        box_variabile->show();
        return;
    }
    chiediEScriviVariabile();
}

void Form1::invia_variabile_Click()
{
    if (m_stato.modalita == Modalita::read_write_manuale) {
        box_destinazione->show();
        return;
    }
    if (m_stato.modalita == Modalita::completamente_automatico) {
        m_prompts->messageBox(
            QStringLiteral("L'invio della variabile in questà modalità è riservato a orvik"),
            QStringLiteral("Attenzione:"));
        return;
    }
    m_prompts->messageBox(QStringLiteral("utilizzare i tasti apri, chiudi, stop"),
                          QStringLiteral("Attenzione: modalità manuale"));
}

void Form1::box_variabile_Click()
{
    box_variabile->hide();
    Box_valore2->show();
}

void Form1::Box_valore2_Click()
{
    Box_valore2->hide();
    const QString variabile = box_variabile->currentText();
    // "variabile qualsiasi" skips Box_valore2's choice and asks for both the address and the
    // value.
    if (variabile == u"variabile qualsiasi") {
        chiediEScriviVariabile();
        return;
    }
    const QString valore = Box_valore2->currentText();
    const StatoProcesso& s = m_stato.stato_processo;
    // A value text typed that matches none of these four leaves valore_scrittura as it was, and
    // that older value is written; a cancelled arbitrary value stops here with no write.
    if (valore == u"finecorsa pieno")
        m_stato.valore_scrittura = s.finecorsa_pieno;
    else if (valore == u"finecorsa vuoto")
        m_stato.valore_scrittura = s.finecorsa_vuoto;
    else if (valore == u"livello")
        m_stato.valore_scrittura = s.livello;
    else if (valore == u"valore arbitrario" && !chiediValoreScrittura())
        return;

    // The confirmation names the variable's own process value, whatever
    // value was chosen.
    const Ingresso* ingresso = ingressoPer(variabile);
    // A typed variable not in Ingressi writes nothing and shows no message.
    if (!ingresso)
        return;
    m_stato.nome_variabile = ingresso->testo;
    scriviVariabile();
    m_prompts->messageBox(ingresso->conferma, QStringLiteral("La variabile è stata scritta"));
}

void Form1::box_destinazione_Click()
{
    box_destinazione->hide();
    // Valve destinations continue in box_valore; "livello" asks for the level here.
    if (box_destinazione->currentText() != u"livello") {
        box_valore->show();
        return;
    }
    const auto livello =
        chiediNumero(QStringLiteral("introdurre livello"), QStringLiteral("Invio variabile"));
    if (!livello)
        return;
    m_stato.livello_comando = *livello;
    // Example: "10S999" with level 50 becomes "10S50"; the valve digits are kept.
    m_stato.comando = Comando::withLevel(m_stato.comando, m_stato.livello_comando);
    if (Winsock1->State() == Winsock::Connected) {
        Winsock1->SendData(m_stato.comando);
        return;
    }
    m_prompts->messageBox(QStringLiteral("Per inviare bisogna essere connessi"), Errore);
}

std::optional<QChar> Form1::cifraScelta() const
{
    const QString valore = box_valore->currentText();
    if (valore == u"1")
        return u'1';
    if (valore == u"0")
        return u'0';
    if (valore != u"variabile letta")
        return std::nullopt;
    // The read value counts only when it is exactly 0 or 1: 1.0 gives '1', 2 gives none.
    const auto letta = interoDi(m_stato.variabile_letta);
    if (letta == 1)
        return u'1';
    if (letta == 0)
        return u'0';
    return std::nullopt;
}

void Form1::box_valore_Click()
{
    box_valore->hide();
    if (const auto cifra = cifraScelta()) {
        const QString destinazione = box_destinazione->currentText();
        // Any other destination text leaves the command unchanged.
        if (destinazione == u"valvola apri")
            m_stato.comando = Comando::withDigit(m_stato.comando, Comando::Valvola::Ingresso, *cifra);
        else if (destinazione == u"valvola chiudi")
            m_stato.comando = Comando::withDigit(m_stato.comando, Comando::Valvola::Uscita, *cifra);
    }
    // Sent also when nothing changed.
    invia_comando();
}

} // namespace client
