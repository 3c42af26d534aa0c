#include "client/Form1.h"

#include "client/Comando.h"
#include "client/CommandButton.h"
#include "client/Dialog.h"
#include "client/Dialog1.h"
#include "client/Shape.h"
#include "client/TextFit.h"
#include "client/Twips.h"
#include "client/UnavailableVariableAccess.h"
#include "client/WidgetPrompts.h"
#include "client/Winsock.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>

namespace client {

namespace {

const QColor Rosso(255, 0, 0);
const QColor Verde(0, 192, 0);
const QColor Giallo(255, 255, 0);

QComboBox* makeCombo(QWidget* parent, const char* name, const QString& text, const QStringList& items)
{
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

Form1::Form1(std::unique_ptr<Prompts> prompts, std::unique_ptr<VariableAccess> qzData1, QWidget* parent)
    : QMainWindow(parent)
    , m_prompts(prompts ? std::move(prompts) : std::make_unique<WidgetPrompts>(this))
    , m_qzData1(qzData1 ? std::move(qzData1) : std::make_unique<UnavailableVariableAccess>())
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
    m_qzData1 = qzData1 ? std::move(qzData1) : std::make_unique<UnavailableVariableAccess>();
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
    connect(&m_reader, &StatusReader::statusRead, this, &Form1::applicaStato);

    m_dialog = new Dialog(this);
    m_dialog1 = new Dialog1(this);

    resize(area->minimumSize() + QSize(0, menuBar()->sizeHint().height()));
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
    m_stato.indirizzo_server = m_prompts->inputBox(QStringLiteral("Inserire l'indirizzo ip del server"),
                                                   QStringLiteral("Finestra di connessione"), QString());
    m_reader.reset();
    Winsock1->SetRemoteHost(m_stato.indirizzo_server);
    Winsock1->SetRemotePort(m_serverPort);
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

void Form1::invia_comando()
{
    if (Winsock1->State() == Winsock::Connected) {
        Winsock1->SendData(m_stato.comando);
        return;
    }
    Shape1->SetFillColor(Giallo);
}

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

void Form1::Timer_manuale_Timer()
{
    if (Winsock1->State() == Winsock::Connected)
        Winsock1->SendData(m_stato.comando);
}

void Form1::Winsock1_DataArrival(qint64)
{
    QString data;
    Winsock1->GetData(data);
    m_reader.feed(data);
}

void Form1::applicaStato(const StatoProcesso& stato)
{
    m_stato.stato_processo = stato;
    if (m_stato.modalita == Modalita::completamente_automatico)
        scriviIngressi();
    emit processStateReceived(stato);
}

// --- controller variables --------------------------------------------------

void Form1::Timer_automatico_Timer()
{
    if (m_stato.modalita != Modalita::completamente_automatico)
        return;
    m_stato.nome_variabile = QStringLiteral("QB0");
    // A failed read leaves valore_qb0 as it was; never read, it counts as 0.
    m_qzData1->ReadVariable(m_stato.nome_variabile, m_stato.valore_qb0);
    platform::com::Variant qb0;
    if (SUCCEEDED(platform::com::Variant::changeType(qb0, m_stato.valore_qb0, VT_I4))) {
        if (const auto coppia = Comando::valvePairForQb0(qb0.i4()))
            m_stato.comando = Comando::build(*coppia, m_stato.livello_comando);
    }
    invia_comando();
}

void Form1::scriviIngressi()
{
    const StatoProcesso& s = m_stato.stato_processo;
    m_qzData1->WriteVariable(QStringLiteral("I0.0"), s.finecorsa_pieno);
    m_qzData1->WriteVariable(QStringLiteral("I0.1"), s.finecorsa_vuoto);
    m_qzData1->WriteVariable(QStringLiteral("I1"), s.livello);
}

void Form1::segnalaVariabiliNonDisponibili()
{
    m_prompts->messageBox(QStringLiteral("Il controllo dati QzData1 non è disponibile: le variabili di orvik "
                                         "non si possono leggere né scrivere"),
                          QStringLiteral("Attenzione:"));
}

// The operator's flows on controller variables start here; they need the
// data control.
void Form1::leggi_variabile_Click() { segnalaVariabiliNonDisponibili(); }

void Form1::scrivi_variabile_Click() { segnalaVariabiliNonDisponibili(); }

void Form1::invia_variabile_Click() { segnalaVariabiliNonDisponibili(); }

void Form1::box_destinazione_Click()
{
    box_destinazione->hide();
    segnalaVariabiliNonDisponibili();
}

void Form1::box_valore_Click()
{
    box_valore->hide();
    segnalaVariabiliNonDisponibili();
}

void Form1::box_variabile_Click()
{
    box_variabile->hide();
    segnalaVariabiliNonDisponibili();
}

void Form1::Box_valore2_Click()
{
    Box_valore2->hide();
    segnalaVariabiliNonDisponibili();
}

} // namespace client
