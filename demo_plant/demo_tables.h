// What the demo plant holds: its dictionaries, machine types, machines, users and the titles its
// events are drawn from (docs/demo.md describes them). Data only; demo_plant.cpp writes it.
#pragma once

#include <initializer_list>

namespace zentavo::demo_tables {

// Dictionary types of kp_dict used by the demo.
inline constexpr int kDictDepartment = 1;
inline constexpr int kDictIndex = 2;
inline constexpr int kDictCause = 3;

// One dictionary entry: a short code of two or three letters and its full text. A code is unique
// only within its own table: EL and PN appear in both kIndexes and kCauses.
struct Dict {
  const char* kod;
  const char* fraza;
};

// Five departments. Machine::dept takes the values 0 to 4 in kMachines, the same range as the
// positions in this table.
inline const Dict kDepartments[] = {
    {"WM", "Wydział Mechaniczny"}, {"NZ", "Narzędziownia"},     {"LK", "Lakiernia"},
    {"MO", "Montaż"},              {"UR", "Utrzymanie Ruchu"},
};

// Inspection indexes: the groups of machines that are inspected together.
inline const Dict kIndexes[] = {
    {"PD", "Przegląd dzienny"},        {"PT", "Przegląd tygodniowy"}, {"SM", "Smarowanie"},
    {"EL", "Kontrola elektryczna"},    {"UDT", "Przegląd UDT"},       {"PN", "Pneumatyka"},
};
// Numbered 0 to 5, in the order of the six entries of kIndexes; Machine::indexes lists these
// values.
enum IndexNo { kDaily, kWeekly, kLube, kElectric, kUdt, kPneumatic };

// Eight causes, with codes unique within this table.
inline const Dict kCauses[] = {
    {"ZU", "Zużycie eksploatacyjne"}, {"OP", "Błąd operatora"},   {"EL", "Awaria elektryczna"},
    {"HY", "Awaria hydrauliki"},      {"PN", "Awaria pneumatyki"}, {"ST", "Błąd sterowania"},
    {"ZM", "Zanieczyszczenie"},       {"IN", "Inna przyczyna"},
};

// cmode takes 0, 1 or 2 in kTypes; only 0 is given a meaning here.
struct MachineType {
  const char* nazwa;
  int cmode;  // 0 = no meter
};

// Eight types: cmode is 1 for kCnc, kCompressor, kRobot and kForklift, 2 for kPress alone, and 0
// for the rest.
inline const MachineType kTypes[] = {
    {"Obrabiarki CNC", 1},         {"Obrabiarki konwencjonalne", 0}, {"Prasy", 2},
    {"Sprężarki i agregaty", 1},   {"Suwnice", 0},                   {"Roboty przemysłowe", 1},
    {"Urządzenia pomocnicze", 0},  {"Wózki widłowe", 1},
};
// Numbered 0 to 7, in the order of kTypes; Machine::type holds these values, and each of them is
// used by at least one machine.
enum TypeNo { kCnc, kConventional, kPress, kCompressor, kCrane, kRobot, kAuxiliary, kForklift };

struct Machine {
  // Unique across kMachines: three letters, a dash and two digits, such as TOK-01.
  const char* symbol;
  // Not unique: TOK-01 and TOK-02 share one, as do KAB-01 and KAB-02. WEN-01's contains a line
  // break and STP-01's contains double quotes.
  const char* nazwa;
  // A TypeNo value.
  int type;
  // Takes 0 to 4, and the table is ordered by it with 0 first; EDM-01 starts department 1 and
  // SUW-01 department 4.
  int dept;
  // Takes 1 to 4 in kMachines.
  int abc;
  // 0 for every machine but FRZ-03, which has 1.
  int status;
  // 0 for every machine but PIL-02, which has 1.
  int lm;
  // IndexNo values, from none up to three. WIE-01 and PIL-02 have none, while TOK-01's {kWeekly,
  // kLube, kElectric} stands for 1, 2 and 3.
  std::initializer_list<int> indexes;
  // Free text that may hold a line break, as TOK-01's and AGR-01's do.
  const char* opis;
};

// Forty machines. Each machine's indexes list gets a backing array that lives as long as this
// table does, because the table is a static aggregate.
inline const Machine kMachines[] = {
    {"TOK-01", "Tokarka CNC TK-500", kCnc, 0, 1, 0, 0, {kWeekly, kLube, kElectric},
     "Tokarka z wrzecionem przechwytującym i magazynem 12 narzędzi.\nObróbka wałków do 500 mm."},
    {"TOK-02", "Tokarka CNC TK-500", kCnc, 0, 1, 0, 0, {kWeekly, kLube, kElectric},
     "Druga tokarka linii wałków. Podajnik prętów PP-65."},
    {"TOK-03", "Tokarka uniwersalna TUR-50", kConventional, 0, 2, 0, 0, {kLube},
     "Tokarka konwencjonalna do prac jednostkowych i napraw."},
    {"FRZ-01", "Frezarka CNC pionowa FV-800", kCnc, 0, 1, 0, 0, {kWeekly, kLube, kElectric},
     "Centrum pionowe, stół 800 x 400 mm, wrzeciono 12 000 obr/min."},
    {"FRZ-02", "Frezarka CNC pozioma FH-630", kCnc, 0, 1, 0, 0, {kWeekly, kLube, kElectric},
     "Centrum poziome z wymiennikiem palet."},
    {"FRZ-03", "Frezarka uniwersalna FU-32", kConventional, 0, 3, 1, 0, {kLube},
     "Wycofana z eksploatacji, czeka na decyzję o sprzedaży."},
    {"SZL-01", "Szlifierka do wałków SWA-10", kConventional, 0, 2, 0, 0, {kLube, kElectric},
     "Szlifowanie czopów łożyskowych."},
    {"SZL-02", "Szlifierka do płaszczyzn SPC-20", kConventional, 0, 3, 0, 0, {kLube},
     "Stół magnetyczny 600 x 200 mm."},
    {"WIE-01", "Wiertarka kolumnowa WKA-40", kConventional, 0, 4, 0, 0, {},
     "Wiertarka ogólnego przeznaczenia."},
    {"PIL-01", "Piła taśmowa PTS-300", kConventional, 0, 3, 0, 0, {kDaily},
     "Cięcie prętów i profili do 300 mm."},
    {"PIL-02", "Piła ramowa PR-200 (rezerwa)", kConventional, 0, 4, 0, 1, {},
     "Maszyna rezerwowa, przechowywana w magazynie."},
    {"EDM-01", "Drążarka elektroerozyjna ED-400", kCnc, 1, 2, 0, 0, {kWeekly, kElectric},
     "Drążenie gniazd form wtryskowych."},
    {"DRU-01", "Drutówka elektroerozyjna WEDM-350", kCnc, 1, 2, 0, 0, {kWeekly, kElectric},
     "Cięcie drutem 0,25 mm, automatyczne nawlekanie."},
    {"FRZ-10", "Centrum obróbcze 5-osiowe VC-5X", kCnc, 1, 1, 0, 0, {kWeekly, kLube, kElectric},
     "Obróbka wkładek formujących, stół obrotowo-uchylny."},
    {"SZL-10", "Szlifierka narzędziowa SN-2", kConventional, 1, 3, 0, 0, {kLube},
     "Ostrzenie frezów i wierteł."},
    {"HAR-01", "Piec hartowniczy PH-1200", kAuxiliary, 1, 2, 0, 0, {kElectric},
     "Piec komorowy do 1200 °C z atmosferą ochronną."},
    {"KAB-01", "Kabina lakiernicza KL-6", kAuxiliary, 2, 1, 0, 0, {kDaily, kPneumatic},
     "Kabina z nawiewem i wyciągiem, filtry sufitowe F5."},
    {"KAB-02", "Kabina lakiernicza KL-6", kAuxiliary, 2, 1, 0, 0, {kDaily, kPneumatic},
     "Druga kabina linii malowania."},
    {"PIE-01", "Piec do utwardzania farby PSU-2", kAuxiliary, 2, 2, 0, 0, {kElectric},
     "Piec przelotowy, palnik gazowy 150 kW."},
    {"MYJ-01", "Myjka natryskowa MN-3", kAuxiliary, 2, 3, 0, 0, {kDaily},
     "Odtłuszczanie detali przed malowaniem."},
    {"ROB-01", "Robot lakierniczy RL-7", kRobot, 2, 1, 0, 0, {kWeekly, kPneumatic, kElectric},
     "Robot 7-osiowy z pistoletem elektrostatycznym."},
    {"SPR-01", "Sprężarka śrubowa SS-37", kCompressor, 2, 1, 0, 0, {kUdt, kPneumatic},
     "Sprężarka główna sieci 7 bar, zbiornik 1000 l (dozór UDT)."},
    {"SPR-02", "Sprężarka śrubowa SS-22", kCompressor, 2, 2, 0, 0, {kUdt, kPneumatic},
     "Sprężarka rezerwowa."},
    {"PRS-01", "Prasa krawędziowa PK-100", kPress, 3, 1, 0, 0, {kDaily, kWeekly, kElectric},
     "Gięcie blach do 3000 mm, kurtyny bezpieczeństwa."},
    {"PRS-02", "Prasa mimośrodowa PMS-63", kPress, 3, 2, 0, 0, {kDaily, kWeekly},
     "Wykrawanie i tłoczenie drobnych detali."},
    {"PRS-03", "Prasa hydrauliczna PH-250", kPress, 3, 1, 0, 0, {kDaily, kWeekly, kElectric},
     "Prasa 250 t do przetłaczania."},
    {"ROB-02", "Robot spawalniczy RS-6", kRobot, 3, 1, 0, 0, {kWeekly, kElectric},
     "Stanowisko zrobotyzowane z pozycjonerem dwustanowiskowym."},
    {"ROB-03", "Robot paletyzujący RP-4", kRobot, 3, 2, 0, 0, {kWeekly},
     "Paletyzacja wyrobów gotowych na końcu linii."},
    {"SPW-01", "Spawarka MIG/MAG SP-400", kAuxiliary, 3, 3, 0, 0, {kElectric},
     "Półautomat spawalniczy z podajnikiem drutu."},
    {"ZGR-01", "Zgrzewarka punktowa ZP-25", kAuxiliary, 3, 3, 0, 0, {kElectric, kPneumatic},
     "Zgrzewanie blach stalowych do 2 + 2 mm."},
    {"TAS-01", "Przenośnik taśmowy linii montażowej nr 1", kAuxiliary, 3, 2, 0, 0, {kDaily},
     "Długość 24 m, napęd z falownikiem."},
    {"TAS-02", "Przenośnik taśmowy linii montażowej nr 2", kAuxiliary, 3, 3, 0, 0, {kDaily},
     "Długość 18 m."},
    {"SUW-01", "Suwnica pomostowa 5 t", kCrane, 4, 1, 0, 0, {kUdt, kElectric},
     "Hala A, rozpiętość 18 m (dozór UDT)."},
    {"SUW-02", "Suwnica bramowa 10 t", kCrane, 4, 1, 0, 0, {kUdt, kElectric},
     "Plac składowy, sterowanie radiowe."},
    {"WOZ-01", "Wózek widłowy elektryczny 1,6 t", kForklift, 4, 2, 0, 0, {kUdt, kDaily},
     "Magazyn wyrobów gotowych."},
    {"WOZ-02", "Wózek widłowy spalinowy 2,5 t", kForklift, 4, 2, 0, 0, {kUdt, kDaily},
     "Plac i rampa załadunkowa."},
    {"AGR-01", "Agregat prądotwórczy 100 kVA", kCompressor, 4, 1, 0, 0, {kElectric},
     "Zasilanie awaryjne serwerowni i oświetlenia ewakuacyjnego.\nTest z obciążeniem raz w miesiącu."},
    {"KOT-01", "Kocioł gazowy 250 kW", kAuxiliary, 4, 2, 0, 0, {kElectric},
     "Kotłownia budynku biurowego."},
    {"WEN-01", "Centrala wentylacyjna\nhala produkcyjna B", kAuxiliary, 4, 3, 0, 0, {kElectric},
     "Centrala nawiewno-wywiewna z odzyskiem ciepła."},
    {"STP-01", "Stacja uzdatniania wody \"Aqua\" SUW-5", kAuxiliary, 4, 3, 0, 0, {kDaily},
     "Woda technologiczna dla myjki i chłodzenia."},
};

struct User {
  const char* nazwisko;
  const char* imie;
  const char* pass;
  // Empty for all users but kManager and kPainter.
  const char* passa;
  // Four digits for every user but kPainter, whose value is 0.
  int uc4;
  // 1 only for kFormer; every other user has 0.
  int status;
  // 2 for kManager, 1 for kPlanner, 0 for the rest.
  int profil;
  const char* rights;  // u1..u30, "1" = granted
};

// Each rights string holds thirty characters, character i standing for u(i+1). kMechanic's string,
// 110101 followed by zeros, grants u1, u2, u4 and u6. kFormer has every right set although its
// status is 1.
inline const User kUsers[] = {
    {"Kowalski", "Jan", "kierownik", "jk2024", 1234, 0, 2, "111111111111111111111111111111"},
    {"Nowak", "Anna", "planowanie", "", 2345, 0, 1, "111111111100000000001111100000"},
    {"Wiśniewski", "Piotr", "mechanik", "", 3456, 0, 0, "110101000000000000000000000000"},
    {"Wójcik", "Tomasz", "elektryk", "", 4567, 0, 0, "110101000000000000000000000000"},
    {"Kamińska", "Ewa", "operator", "", 5678, 0, 0, "100000000000000000000000000000"},
    {"Zielińska", "Katarzyna", "lakiernia", "KZ-lak", 0, 0, 0, "100100000000000000000000000000"},
    {"Lewandowski", "Marek", "zwolniony", "", 9999, 1, 0, "111111111111111111111111111111"},
};
// Positions 0 to 6 in kUsers, in the same order.
enum UserNo { kManager, kPlanner, kMechanic, kElectrician, kOperator, kPainter, kFormer };

// Eighteen titles; std::size gives the count of this and each title array below.
inline const char* const kFailureTitles[] = {
    "Wyciek oleju z układu hydraulicznego", "Brak ciśnienia powietrza",
    "Przegrzewanie wrzeciona",              "Zacięcie magazynu narzędzi",
    "Awaria falownika napędu głównego",     "Uszkodzony czujnik krańcowy",
    "Hałas łożyska silnika",                "Błąd sterownika PLC: E-217",
    "Pęknięty pas napędowy",                "Nie działa oświetlenie strefy roboczej",
    "Zadziałał wyłącznik awaryjny",         "Nieszczelny przewód pneumatyczny",
    "Uszkodzona osłona drzwi",              "Zużyte szczęki uchwytu",
    "Błąd pozycjonowania osi X",            "Wyciek chłodziwa",
    "Przegrzany silnik przenośnika",        "Nie zamyka się zawór 2/2",
};

// Ten titles.
inline const char* const kJobTitles[] = {
    "Wymiana filtrów powietrza",        "Regulacja luzów prowadnic",
    "Montaż nowej osłony",              "Przegląd instalacji elektrycznej",
    "Kalibracja czujników",             "Wymiana oleju w przekładni",
    "Modernizacja oświetlenia LED",     "Czyszczenie zbiornika chłodziwa",
    "Dorobienie uchwytu do narzędzi",   "Wymiana uszczelnień siłownika",
};

// Five titles.
inline const char* const kRequestTitles[] = {
    "Prośba o dodatkowe gniazdo 400 V przy stanowisku",
    "Kapie z dachu nad maszyną",
    "Proszę o sprawdzenie hałasu przy rozruchu",
    "Brak instrukcji stanowiskowej",
    "Prośba o przestawienie regału",
};

// Six titles.
inline const char* const kNoteTitles[] = {
    "Brak części zamiennych w magazynie: łożyska 6205",
    "Serwis zewnętrzny potwierdził wizytę",
    "Uwaga: śliska posadzka przy myjce",
    "Zamówiono nowy falownik",
    "Do uzgodnienia termin postoju z produkcją",
    "Sprawdzić stan węży po naprawie",
};

// Eight titles.
inline const char* const kPlanTitles[] = {
    "Przegląd okresowy",           "Wymiana oleju",           "Przegląd UDT",
    "Konserwacja układu smarowania", "Wymiana filtrów",        "Pomiary elektryczne",
    "Kalibracja geometrii",        "Przegląd hamulców",
};

// Four titles.
inline const char* const kItemTitles[] = {
    "Planowany postój linii",  "Dostawa części od producenta", "Szkolenie operatorów",
    "Audyt BHP stanowiska",
};

}  // namespace zentavo::demo_tables
