#!/usr/bin/env python3
"""Writes the demo office of norvak-service (demo-seed.json), or a large office for timing runs.

    make_seed.py                        -> the demo seed on standard output
    make_seed.py --clients 5000 --cases 5000 --users 40 > big.json
Everything is derived from a fixed random seed, so the output only changes with this script.
Courts, case types and numbers agree: a labour court hears labour cases, the file number's year is
the year the case was opened, a decided case has a decision number and a closed one a closing day.
"""
import argparse, json, random, sys
from datetime import date, timedelta

FIRST = ["Ahmet", "Mehmet", "Ayşe", "Fatma", "Emine", "Hatice", "Mustafa", "Ali", "Hüseyin", "Zeynep", "Elif", "Can",
         "Burak", "Cem", "Deniz", "Ece", "Gökhan", "Hakan", "İbrahim", "Kemal", "Leyla", "Murat", "Nur", "Oğuz", "Pınar",
         "Rabia", "Serkan", "Şule", "Tuba", "Ufuk", "Volkan", "Yasemin", "Zehra", "Gülşen", "Çağrı", "Özge", "Ümit", "Sevgi"]
LAST = ["Yılmaz", "Kaya", "Demir", "Şahin", "Çelik", "Yıldız", "Yıldırım", "Öztürk", "Aydın", "Özdemir", "Arslan", "Doğan",
        "Kılıç", "Aslan", "Çetin", "Kara", "Koç", "Kurt", "Özkan", "Şimşek", "Polat", "Korkmaz", "Bulut", "Güneş", "Erdoğan",
        "Bozkurt", "Işık", "Tekin", "Aksoy", "Ünal"]
COMPANIES = ["Anadolu Lojistik A.Ş.", "Boğaziçi Gıda Ltd. Şti.", "Ege Tekstil San. ve Tic. A.Ş.", "Karadeniz Yapı A.Ş.",
             "Marmara Enerji A.Ş.", "Toros Tarım Ürünleri Ltd. Şti.", "Kapadokya Turizm A.Ş.", "Yeşilırmak İnşaat Ltd. Şti.",
             "Akdeniz Otomotiv A.Ş.", "Trakya Süt Ürünleri A.Ş.", "Galata Yazılım A.Ş.", "Fırat Madencilik A.Ş.",
             "Kızılırmak Mobilya Ltd. Şti.", "Uludağ Tekstil A.Ş.", "Ilgaz Sigorta Aracılık Hizmetleri Ltd. Şti."]
RUSSIAN = [("Ivan", "Petrov", "Иван Петров"), ("Olga", "Smirnova", "Ольга Смирнова"), ("Dmitri", "Volkov", "Дмитрий Волков"),
           ("Anna", "Kuznetsova", "Анна Кузнецова"), ("Sergei", "Morozov", "Сергей Морозов"), ("Natalia", "Orlova", "Наталья Орлова")]
ENGLISH = [("John", "Miller"), ("Emma", "Clarke"), ("Michael", "Turner"), ("Sarah", "Bennett"), ("David", "Hughes")]
CITIES = ["İstanbul", "İstanbul Anadolu", "Ankara", "İzmir", "Antalya", "Bursa", "Kocaeli"]
COURTS = {
    "Asliye Hukuk Mahkemesi": ["Alacak davası", "Tazminat davası", "Tapu iptali ve tescil", "Menfi tespit davası"],
    "Asliye Ticaret Mahkemesi": ["İtirazın iptali", "Haksız rekabet davası", "Ticari alacak davası", "Marka hakkına tecavüz"],
    "İş Mahkemesi": ["İşçilik alacağı", "İşe iade davası", "Hizmet tespiti davası"],
    "Aile Mahkemesi": ["Anlaşmalı boşanma", "Çekişmeli boşanma", "Nafaka davası", "Velayet davası"],
    "Sulh Hukuk Mahkemesi": ["Kira tespit davası", "Tahliye davası", "Ortaklığın giderilmesi"],
    "Tüketici Mahkemesi": ["Ayıplı mal davası", "Ayıplı hizmet davası", "Paket tur bedelinin iadesi"],
    "İcra Hukuk Mahkemesi": ["İtirazın kaldırılması", "İcra şikâyeti", "İhalenin feshi"],
    "İdare Mahkemesi": ["İptal davası", "Tam yargı davası"],
}
STATUSES = ["ACTIVE"] * 6 + ["WAITING"] * 2 + ["DECIDED", "APPEAL", "CLOSED", "CLOSED"]
CHANNELS = ["EMAIL", "SMS", "WHATSAPP"]
NOTIFICATIONS = json.loads(r"""[
 {
  "user": "sahip",
  "title": "Onay bekleyen 3 bilgilendirme var",
  "type": "task",
  "description": "Müvekkillere gidecek bilgilendirmeler onayınızı bekliyor."
 },
 {
  "user": "sahip",
  "title": "Yeni dava açıldı: 2026/417 E.",
  "type": "project",
  "description": "İstanbul 12. Asliye Hukuk Mahkemesi'nde yeni dosya oluşturuldu."
 },
 {
  "user": "sahip",
  "title": "Belge özeti hazır",
  "type": "job",
  "description": "Bilirkişi raporunun özeti incelemeye hazır."
 },
 {
  "user": "sahip",
  "title": "Yeni ekip üyesi daveti kabul edildi",
  "type": null,
  "description": "Deniz Öztürk büroya katıldı."
 },
 {
  "user": "yonetici",
  "title": "Duruşma sonrası bilgilendirme hazırlayın",
  "type": null,
  "description": "Yarınki duruşmadan sonra müvekkili bilgilendirmeyi unutmayın."
 },
 {
  "user": "yonetici",
  "title": "UYAP aktarımı inceleme bekliyor",
  "type": "task",
  "description": "2 yeni evrak UYAP'tan aktarıldı."
 },
 {
  "user": "avukat",
  "title": "Belge yüklendi",
  "type": "job",
  "description": "Dilekçe taslağı dosyaya eklendi."
 },
 {
  "user": "avukat",
  "title": "Duruşma hatırlatması",
  "type": null,
  "description": "12 Mart 2026 10:30 duruşması için hazırlık yapın."
 },
 {
  "user": "uye",
  "title": "Hoş geldiniz",
  "type": null,
  "description": "Norvak çalışma alanınız hazır."
 }
]""")


# Client notifications in every status (client = position among the office's clients). Drafts and
# pending ones wait for approval; the scheduled one is approved and goes out a day after the seed;
# the rest are written as they would stand after delivery.
EVENTS = [
    dict(office="demo-hukuk", client=0, status="DRAFT", channels=["EMAIL"], title="Bilirkişi raporu hakkında",
         bodyText="Dosyanıza bilirkişi raporu geldi. Rapora itiraz süresi iki haftadır; değerlendirmemizi ayrıca paylaşacağız."),
    dict(office="demo-hukuk", client=1, status="PENDING_APPROVAL", channels=["EMAIL", "SMS"], title="Duruşma ertelendi",
         bodyText="Duruşmanız 12 Mart 2026 saat 10:30'a ertelendi. Katılmanız gerekmiyor; sonucu size bildireceğiz."),
    dict(office="demo-hukuk", client=2, status="PENDING_APPROVAL", channels=["WHATSAPP"], title="Ara karar",
         bodyText="Mahkeme tanık dinlenmesine karar verdi. Tanık listesini birlikte hazırlamak için sizi arayacağız."),
    dict(office="demo-hukuk", client=3, status="SCHEDULED", channels=["EMAIL"], title="Duruşma hatırlatması", inSeconds=86400,
         bodyText="Yarın saat 10:00'daki duruşmanızı hatırlatırız. Kimliğinizi yanınızda bulundurun."),
    dict(office="demo-hukuk", client=4, status="APPROVED", channels=["SMS"], title="Karar tebliğ edildi", errorCode="QUOTA_EXHAUSTED",
         bodyText="Gerekçeli karar tebliğ edildi. İstinaf süresi iki haftadır."),
    dict(office="demo-hukuk", client=5, status="QUEUED", channels=["EMAIL"], title="Dilekçe sunuldu",
         bodyText="Cevap dilekçemiz mahkemeye sunuldu."),
    dict(office="demo-hukuk", client=6, status="SENDING", channels=["EMAIL"], title="Keşif tarihi belirlendi",
         bodyText="Keşif 20 Nisan 2026 saat 14:00'te yapılacak."),
    dict(office="demo-hukuk", client=7, status="PROVIDER_QUEUED", channels=["WHATSAPP"], title="Uzlaşma görüşmesi",
         bodyText="Karşı taraf uzlaşma görüşmesi önerdi; görüşme için uygun günlerinizi bekliyoruz."),
    dict(office="demo-hukuk", client=8, status="WAITING_FOR_CONTACT", channels=["SMS"], title="Masraf avansı", errorCode="CONTACT_MISSING",
         bodyText="Bilirkişi ücreti için masraf avansı yatırılması gerekiyor."),
    dict(office="demo-hukuk", client=9, status="WAITING_FOR_CHANNEL", channels=["WHATSAPP"], title="Tanık listesi", errorCode="CHANNEL_DISABLED",
         bodyText="Tanık listesinin bir hafta içinde sunulması gerekiyor."),
    dict(office="demo-hukuk", client=10, status="SENT", channels=["EMAIL"], title="Dava açıldı",
         bodyText="Davanız açıldı; esas numarası size ayrıca bildirilecek."),
    dict(office="demo-hukuk", client=11, status="ACCEPTED", channels=["SMS"], title="Duruşma günü",
         bodyText="İlk duruşma 3 Haziran 2026 saat 09:30'da."),
    dict(office="demo-hukuk", client=12, status="DELIVERED", channels=["EMAIL"], title="Tensip zaptı",
         bodyText="Mahkeme ön inceleme duruşmasının gününü belirledi."),
    dict(office="demo-hukuk", client=13, status="READ", channels=["WHATSAPP"], title="İstinaf başvurusu",
         bodyText="İstinaf başvurumuz süresinde yapıldı."),
    dict(office="demo-hukuk", client=14, status="FAILED", channels=["SMS"], title="Duruşma saati değişti", errorCode="PROVIDER_REJECTED",
         errorMessage="Gönderim sağlayıcısı mesajı reddetti; mesaj iletilmedi.",
         bodyText="Duruşmanızın saati 11:00 olarak değişti."),
    dict(office="demo-hukuk", client=15, status="SUPPRESSED", channels=["SMS"], title="Bilgilendirme", errorCode="CHANNEL_OPTED_OUT",
         bodyText="Dosyanızda yeni bir gelişme yok."),
    dict(office="demo-hukuk", client=16, status="CANCELLED", channels=["EMAIL"], title="Yanlış dosya",
         bodyText="Bu bilgilendirme iptal edildi."),
]


def iso(d):
    # Istanbul midnight of the day (UTC+3) as a UTC instant.
    return (d - timedelta(days=1)).isoformat() + "T21:00:00.000Z"


def slug(text):
    table = str.maketrans("çğıöşüÇĞİÖŞÜ", "cgiosuCGIOSU")
    return "".join(ch for ch in text.translate(table).lower() if ch.isalnum())


def users_and_offices(extra_lawyers):
    u = lambda key, email, name, surname, phone, role, **kw: dict(key=key, email=email, username=key, name=name, surname=surname,
                                                                 phone=phone, memberships=[{"organization": "demo", "role": role}] if role else [], **kw)
    users = [
        u("sahip", "sahip@demo-hukuk.example", "Ayşe", "Yılmaz", "+905321110001", "owner"),
        u("yonetici", "yonetici@demo-hukuk.example", "Mehmet", "Demir", "+905321110002", "managing_lawyer"),
        u("avukat", "avukat@demo-hukuk.example", "Zeynep", "Kaya", "+905321110003", "lawyer"),
        u("uye", "uye@demo-hukuk.example", "Emre", "Şahin", "+905321110004", "member"),
        u("idari", "idari@demo-hukuk.example", "Selin", "Arslan", "+905321110005", "admin"),
        u("asistan", "asistan@demo-hukuk.example", "Elif", "Çelik", "+905321110006", "assistant"),
        u("stajyer", "stajyer@demo-hukuk.example", "Burak", "Aydın", "+905321110007", "intern"),
        u("goruntuleyici", "goruntuleyici@demo-hukuk.example", "Deniz", "Öztürk", "+905321110008", "viewer"),
        u("denetci", "denetci@demo-hukuk.example", "Cem", "Koç", "+905321110009", "auditor"),
        dict(key="kuzey", email="sahip@kuzey-hukuk.example", username="kuzey", name="Hasan", surname="Tan", phone="+905321110010",
             memberships=[{"organization": "kuzey", "role": "owner"}]),
        u("burosuz", "burosuz@demo-hukuk.example", "Ece", "Yalçın", "+905321110011", None),
        u("dogrulanmamis", "dogrulanmamis@demo-hukuk.example", "Onur", "Er", None, "lawyer", emailVerified=False),
        u("avukat2", "kerem.aksoy@demo-hukuk.example", "Kerem", "Aksoy", "+905321110012", "lawyer"),
        u("avukat3", "buse.ergin@demo-hukuk.example", "Buse", "Ergin", "+905321110013", "lawyer"),
        u("avukat4", "tolga.sari@demo-hukuk.example", "Tolga", "Sarı", "+905321110014", "lawyer"),
        u("katip", "hulya.kurt@demo-hukuk.example", "Hülya", "Kurt", "+905321110015", "member"),
        u("sekreter", "gamze.tekin@demo-hukuk.example", "Gamze", "Tekin", "+905321110016", "assistant"),
    ]
    for i in range(extra_lawyers):
        users.append(u(f"avukat{i + 5}", f"avukat{i + 5}@demo-hukuk.example", FIRST[i % len(FIRST)], LAST[(i * 7) % len(LAST)],
                       f"+90532120{i:04d}", "lawyer"))
    for x in users:
        if x.get("phone") is None:
            del x["phone"]
    return users


def clients(rnd, count, lawyers):
    out, seen = [], set()
    for i in range(count):
        kind = rnd.random()
        c = {}
        if kind < 0.18:
            name = COMPANIES[i % len(COMPANIES)] if i < len(COMPANIES) * 2 else f"{rnd.choice(LAST)} {rnd.choice(['Ticaret', 'İnşaat', 'Gıda', 'Lojistik'])} A.Ş."
            if name in seen:
                name = f"{rnd.choice(LAST)} Holding A.Ş."
            seen.add(name)
            c["companyName"] = name
            mail = f"hukuk@{slug(name.split()[0])}{i}.example"
        elif kind < 0.26:
            first, last, native = RUSSIAN[i % len(RUSSIAN)]
            c.update(firstName=first, lastName=last, nativeName=native, preferredLanguage="ru-RU")
            mail = f"{slug(first)}.{slug(last)}{i}@ornek-posta.example"
        elif kind < 0.32:
            first, last = ENGLISH[i % len(ENGLISH)]
            c.update(firstName=first, lastName=last, preferredLanguage="en-US")
            mail = f"{slug(first)}.{slug(last)}{i}@ornek-posta.example"
        else:
            first, last = rnd.choice(FIRST), rnd.choice(LAST)
            c.update(firstName=first, lastName=last)
            mail = f"{slug(first)}.{slug(last)}{i}@ornek-posta.example"
        c["phone"] = f"+90532{rnd.randrange(1000000, 9999999)}"
        if c["phone"][-4:] in ("0000", "0001"):
            # Those endings make the simulated gateways fail; only the clients meant to show failures have them.
            c["phone"] = c["phone"][:-1] + "7"
        if rnd.random() < 0.2:
            c.pop("email", None)
            c["preferredChannel"] = rnd.choice(["SMS", "WHATSAPP"])
        else:
            c["email"] = mail
            c["preferredChannel"] = rnd.choice(CHANNELS)
        if rnd.random() < 0.1:
            c["whatsappPhone"] = f"+90533{rnd.randrange(1000000, 9999999)}"
        c.setdefault("preferredLanguage", "tr-TR")
        c["status"] = "PASSIVE" if rnd.random() < 0.1 else "ACTIVE"
        c["responsible"] = rnd.choice(lawyers)
        if rnd.random() < 0.12:
            c["notificationChannels"] = {"EMAIL": "email" in c, "SMS": rnd.random() < 0.5, "WHATSAPP": True}
        out.append(c)
    return out


def cases(rnd, count, client_count, lawyers):
    out, used = [], set()
    for i in range(count):
        court_kind = rnd.choice(list(COURTS))
        city = rnd.choice(CITIES)
        court = f"{city} {rnd.randrange(1, 25)}. {court_kind}"
        opened = date(2022, 1, 3) + timedelta(days=rnd.randrange(0, 1550))
        status = rnd.choice(STATUSES)
        while True:
            number = f"{opened.year}/{rnd.randrange(1, 1500)} E."
            if (court, number) not in used:
                used.add((court, number))
                break
        k = {"caseNumber": number, "court": court, "caseType": rnd.choice(COURTS[court_kind]), "status": status,
             "openedAt": iso(opened), "responsible": rnd.choice(lawyers)}
        n = 1 if rnd.random() < 0.8 else rnd.randrange(2, 4)
        k["clients"] = sorted(rnd.sample(range(client_count), n))
        if status in ("DECIDED", "APPEAL", "CLOSED"):
            decided = opened + timedelta(days=rnd.randrange(120, 700))
            k["decisionNumber"] = f"{decided.year}/{rnd.randrange(1, 900)} K."
            if status == "CLOSED":
                k["closedAt"] = iso(decided + timedelta(days=rnd.randrange(10, 90)))
        out.append(k)
    return out


def delivery_demo(seed):
    """Clients whose addresses make the simulated gateways fail, each with a message already approved
    and queued; delivery records from before notification events; messages clients wrote in the portal."""
    demo = [
        ("Gizem", "Geçici", "gizem.gecici+gecici@ornek-posta.example", "+905327771101", ["EMAIL"],
         "Duruşma tutanağı", "Duruşma tutanağı dosyanıza eklendi; bir sonraki duruşma 14 Mayıs 2026 saat 10:00'da."),
        ("Kaan", "Kalıcı", "kaan.kalici+kalici@ornek-posta.example", "+905327771102", ["EMAIL"],
         "Bilirkişi incelemesi", "Bilirkişi incelemesi 3 Haziran 2026'da yapılacak."),
        ("Berk", "Belirsiz", "berk.belirsiz+belirsiz@ornek-posta.example", "+905327771103", ["EMAIL"],
         "Karar tebliği", "Gerekçeli karar tebliğ edildi; istinaf süresi iki haftadır."),
        ("Reha", "Red", "reha.red+reddet@ornek-posta.example", "+905327770000", ["EMAIL", "SMS"],
         "Masraf bildirimi", "Tanık ücretleri için masraf avansı yatırılması gerekiyor."),
        ("Rita", "Reject", "rita.reject+reject@ornek-posta.example", "+905327771104", ["EMAIL"],
         "Hearing date", "Your hearing has been moved to 21 May 2026, 11:30."),
        ("Vedat", "Pencere", "vedat.pencere@ornek-posta.example", "+905327770001", ["WHATSAPP"],
         "Uzlaşma teklifi", "Karşı taraf uzlaşma teklif etti; değerlendirmemizi yarın paylaşacağız."),
    ]
    for first, last, email, phone, channels, title, body in demo:
        seed["clients"]["demo"].append({"firstName": first, "lastName": last, "email": email, "phone": phone,
                                        "preferredChannel": channels[0], "preferredLanguage": "tr-TR", "status": "ACTIVE",
                                        "responsible": "sahip"})
    seed["deliveryDemo"] = [{"office": "demo-hukuk", "email": email, "phone": phone, "channels": channels, "title": title, "bodyText": body}
                            for first, last, email, phone, channels, title, body in demo]
    seed["legacyCommunications"] = [
        {"office": "demo-hukuk", "client": 0, "channel": "SMS", "recipient": "", "status": "SENT", "minutesAgo": 60 * 24 * 40,
         "subject": "Dava açıldı", "message": "Davanız açıldı; esas numarası size ayrıca bildirilecek."},
        {"office": "demo-hukuk", "client": 1, "channel": "EMAIL", "recipient": "", "status": "DELIVERED", "minutesAgo": 60 * 24 * 35,
         "subject": "Vekaletname", "message": "Vekaletnamenizin aslını büromuza iletmenizi rica ederiz."},
    ]
    seed["portalMessages"] = [
        {"office": "demo-hukuk", "client": 1, "minutesAgo": 90, "bodyText": "Duruşmaya benim de gelmem gerekiyor mu?"},
        {"office": "demo-hukuk", "client": 2, "minutesAgo": 60 * 26, "bodyText": "Tanık listesine kardeşimi de ekleyebilir miyiz?"},
        {"office": "demo-hukuk", "client": 12, "minutesAgo": 60 * 24 * 3, "bodyText": "Belgeleri portala yükledim, kontrol eder misiniz?"},
    ]
def team_history():
    """The demo office's credit package, member limits, invitations and six months of work.

    A separate random stream, so that the rest of the demo office stays as it was."""
    rnd = random.Random(9101)
    members = {"sahip": 1.0, "yonetici": 1.4, "avukat": 2.0, "avukat2": 1.6, "avukat3": 1.2, "avukat4": 0.8}
    features = [("norvak.ai.summary", 5), ("norvak.ai.summary-revision", 2), ("norvak.communication.email", 4),
                ("norvak.communication.sms", 3), ("norvak.communication.whatsapp", 2)]
    history = []
    for days_ago in range(182, 0, -1):
        if (days_ago % 7) in (0, 6):  # quieter weekends
            continue
        for who, weight in members.items():
            if rnd.random() > 0.55 * weight / 2 + 0.25:
                continue
            documents = 1 if rnd.random() < 0.12 * weight else 0
            events = rnd.choice([0, 0, 1, 1, 2]) if rnd.random() < 0.5 else 0
            spent = []
            for _ in range(rnd.randint(0, int(3 * weight))):
                key = rnd.choices([f for f, _ in features], weights=[w for _, w in features])[0]
                spent.append([key, 1])
            if documents:
                spent.append(["norvak.ai.analysis", documents])
            if documents or events or spent:
                history.append({"user": who, "daysAgo": days_ago, "documents": documents, "events": events, "credits": spent})
    return {"demo": {
        "package": {"name": "Büro Profesyonel", "credits": 4000, "periodMonths": 12, "startedMonthsAgo": 7},
        "limits": [{"user": "avukat", "limit": 300, "period": "MONTHLY"},
                   {"user": "avukat2", "limit": 1200, "period": "BILLING_PERIOD"},
                   {"user": "avukat4", "limit": 150, "period": "TOTAL"},
                   {"user": "uye", "limit": 0, "period": "MONTHLY"}],
        "invitations": [{"email": "selin.yurt@ornek-posta.example", "role": "lawyer", "creditLimit": 200,
                         "creditLimitPeriod": "MONTHLY", "daysAgo": 2, "by": "sahip"},
                        {"email": "mert.ozkan@ornek-posta.example", "role": "member", "daysAgo": 12, "by": "yonetici"}],
        "history": history,
    }}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--clients", type=int, default=64)
    ap.add_argument("--cases", type=int, default=128)
    ap.add_argument("--users", type=int, default=0, help="extra lawyers")
    a = ap.parse_args()
    rnd = random.Random(2026)
    users = users_and_offices(a.users)
    lawyers = ["sahip", "yonetici", "avukat", "avukat2", "avukat3", "avukat4"] + [u["key"] for u in users[17:]]
    cl = clients(rnd, a.clients, lawyers)
    ks = cases(rnd, a.cases, len(cl), lawyers)
    # Pending creation requests of lawyers, one refused, and archived records.
    for i, who in ((3, "avukat"), (11, "avukat"), (19, "avukat2")):
        cl[-i].update(approvalStatus="PENDING", createdBy=who, responsible=who)
    cl[-7].update(approvalStatus="REJECTED", createdBy="avukat", responsible="avukat")
    for i in (5, 23):
        cl[-i]["status"] = "ARCHIVED"
    for i, who in ((2, "avukat"), (9, "avukat2")):
        ks[-i].update(approvalStatus="PENDING", createdBy=who, responsible=who)
    for i in (4, 15, 27):
        ks[-i]["archivedFrom"] = ks[-i]["status"]
        ks[-i]["status"] = "ARCHIVED"
    # Assignments: lawyers who work on cases they are not responsible for, staff who follow them.
    for k in ks[::9]:
        k["members"] = [{"user": "avukat2", "accessLevel": "EDIT"}, {"user": "katip", "accessLevel": "VIEW"}]
    for c in cl[::13]:
        c["members"] = ["avukat3"]
    seed = {
        "defaultPassword": "Norvak.Demo2026",
        "organizations": [
            {"key": "demo", "name": "Demo Hukuk Bürosu", "slug": "demo-hukuk",
             "description": "İstanbul merkezli, ticaret ve iş hukuku alanında çalışan örnek büro.", "owner": "sahip"},
            {"key": "kuzey", "name": "Kuzey Hukuk Bürosu", "slug": "kuzey-hukuk",
             "description": "Başka bir büro: verileri Demo Hukuk Bürosu'ndan ayrıdır.", "owner": "kuzey"}],
        "users": users,
        "clients": {"demo": cl, "kuzey": [{"firstName": "Leyla", "lastName": "Karaca", "email": "leyla.karaca@ornek-posta.example",
                                           "phone": "+905339998877", "preferredLanguage": "tr-TR", "preferredChannel": "SMS",
                                           "status": "ACTIVE", "responsible": "kuzey"}]},
        "cases": {"demo": ks, "kuzey": [{"caseNumber": "2026/55 E.", "court": "Trabzon 1. Asliye Hukuk Mahkemesi",
                                         "caseType": "Alacak davası", "status": "ACTIVE", "openedAt": "2026-01-14T21:00:00.000Z",
                                         "clients": [0], "responsible": "kuzey"}]},
        "notifications": NOTIFICATIONS,
        "notificationEvents": EVENTS,
    }
    # Added after the clients were drawn, so that the rest of the demo office stays as it was.
    # A managing lawyer from whom the office withheld the send approval: sees everything, approves no message.
    seed["users"].append(dict(key="yonetici2", email="nazli.kara@demo-hukuk.example", username="yonetici2", name="Nazlı", surname="Kara",
                      phone="+905321110017", memberships=[{"organization": "demo", "role": "managing_lawyer",
                                                           "withheldPermissions": ["NORVAK_COMMUNICATIONS_APPROVE"]}]))
    composer_examples(seed)
    delivery_demo(seed)
    seed["team"] = team_history()
    return seed


def composer_examples(seed):
    """Clients and documents the notification composer needs to show its cases: a client without a
    phone, one who switched SMS off, one with a WhatsApp number of its own, and a Russian- and an
    English-speaking client, each with a case whose document is summarised (seed-documents.json
    places those documents on the last two demo cases). Appended so that earlier indexes stay."""
    demo_clients = seed["clients"]["demo"]
    demo_cases = seed["cases"]["demo"]
    first = len(demo_clients)
    demo_clients.extend([
        dict(firstName="Selin", lastName="Kaya", email="selin.kaya@ornek-posta.example", preferredLanguage="tr-TR",
             preferredChannel="EMAIL", status="ACTIVE", responsible="avukat"),
        dict(firstName="Murat", lastName="Demir", email="murat.demir@ornek-posta.example", phone="+905321234501",
             preferredLanguage="tr-TR", preferredChannel="EMAIL", status="ACTIVE", responsible="avukat",
             notificationChannels={"EMAIL": True, "SMS": False, "WHATSAPP": True}),
        dict(firstName="Aylin", lastName="Çetin", email="aylin.cetin@ornek-posta.example", phone="+905321234502",
             whatsappPhone="+905331234503", preferredLanguage="tr-TR", preferredChannel="WHATSAPP", status="ACTIVE",
             responsible="avukat2"),
        dict(firstName="Anna", lastName="Kuznetsova", nativeName="Анна Кузнецова", email="anna.kuznetsova@ornek-posta.example",
             phone="+905321234504", preferredLanguage="ru-RU", preferredChannel="EMAIL", status="ACTIVE", responsible="yonetici"),
        dict(firstName="Robert", lastName="Hayes", email="robert.hayes@ornek-posta.example", phone="+905321234505",
             preferredLanguage="en-US", preferredChannel="EMAIL", status="ACTIVE", responsible="yonetici"),
    ])
    demo_cases.extend([
        {"caseNumber": "2026/212 E.", "court": "Antalya 3. Asliye Ticaret Mahkemesi", "caseType": "Alacak davası", "status": "ACTIVE",
         "openedAt": "2026-02-09T21:00:00.000Z", "responsible": "yonetici", "clients": [first + 3]},
        {"caseNumber": "2026/318 E.", "court": "İstanbul 9. İş Mahkemesi", "caseType": "İşçilik alacağı davası", "status": "ACTIVE",
         "openedAt": "2026-03-02T21:00:00.000Z", "responsible": "yonetici", "clients": [first + 4]},
    ])
def uyap_import(seed):
    """The UYAP bridge is on for the demo office only; one import from the extension waits for review:
    a client to match by name, a client matched by e-mail on a case the office already has, a new case
    with its parties and hearing, and documents of which two arrived with their PDF contents."""
    demo_clients = seed["clients"]["demo"]
    known = next(k for k in seed["cases"]["demo"]
                 if k["status"] == "ACTIVE" and len(k["clients"]) == 1 and "email" in demo_clients[k["clients"][0]]
                 and demo_clients[k["clients"][0]]["status"] == "ACTIVE" and "firstName" in demo_clients[k["clients"][0]])
    owner = demo_clients[known["clients"][0]]
    owner_name = f"{owner['firstName']} {owner['lastName']}"
    court, number = "İstanbul 14. Asliye Ticaret Mahkemesi", "2026/412 Esas"
    seed["featureFlags"] = [{"organization": "demo", "key": "UYAP_BRIDGE_ENABLED", "enabled": True}]
    seed["uyapImports"] = [{
        "organization": "demo", "user": "sahip",
        "records": {
            "clients": [
                {"externalId": "uyap-taraf-1", "fullName": "Zehra Polat", "partyRole": "Davacı",
                 "lawyerRelation": "Vekili: Av. Ayşe Yılmaz"},
                {"externalId": "uyap-taraf-2", "fullName": owner_name, "email": owner["email"], "partyRole": "Davalı",
                 "representedByLawyerName": "Av. Ayşe Yılmaz"}],
            "cases": [
                {"externalId": "uyap-dosya-1", "court": court, "caseNumber": number, "caseType": "Ticari alacak davası",
                 "status": "Açık", "openedAt": "2026-01-20T07:00:00.000Z", "clientName": "Zehra Polat"},
                {"externalId": "uyap-dosya-2", "court": known["court"], "caseNumber": known["caseNumber"],
                 "caseType": known["caseType"], "status": "Açık", "clientName": owner_name}],
            "parties": [
                {"externalId": "uyap-taraf-3", "court": court, "caseNumber": number, "name": "Zehra Polat",
                 "partyType": "Davacı", "role": "Davacı", "reference": "Av. Ayşe Yılmaz"},
                {"externalId": "uyap-taraf-4", "court": court, "caseNumber": number, "name": "Marmara Yapı Market A.Ş.",
                 "partyType": "Davalı", "role": "Davalı"}],
            "hearings": [
                {"externalId": "uyap-durusma-1", "court": court, "caseNumber": number,
                 "scheduledAt": "2026-03-18T07:30:00.000Z", "status": "SCHEDULED", "courtroom": "Duruşma Salonu 3"}],
            "documents": [
                {"externalId": "uyap-ui:2026-412-ara-karar", "court": court, "caseNumber": number,
                 "fileName": "Ara karar", "documentType": "Ara Karar", "documentDate": "2026-02-10T09:00:00.000Z"},
                {"externalId": "uyap-ui:2026-412-bilirkisi", "court": court, "caseNumber": number,
                 "fileName": "Bilirkişi raporu", "documentType": "Bilirkişi Raporu", "documentDate": "2026-02-24T09:00:00.000Z"},
                {"externalId": "uyap-ui:2026-412-tebligat", "court": court, "caseNumber": number,
                 "fileName": "Tebligat mazbatası", "documentType": "Tebligat", "documentDate": "2026-01-28T09:00:00.000Z"}]},
        "contents": [
            {"externalId": "uyap-ui:2026-412-ara-karar", "file": "uyap-istanbul-ticaret-ara-karar.pdf"},
            {"externalId": "uyap-ui:2026-412-bilirkisi", "file": "uyap-istanbul-ticaret-bilirkisi-raporu.pdf"}],
    }]


def hearings_and_portal(seed):
    """Hearings in every status (some edited, one deleted with its history kept), a case opened
    before 2016 with a winter and a summer hearing, and client portal grants in every status with
    Turkish portal messages and one verified portal account. Dates are relative to the seeding
    moment (days from today, Istanbul wall-clock time); the older case's hearings are fixed.
    Appended after everything else so that earlier indexes stay."""
    demo_clients = seed["clients"]["demo"]
    demo_cases = seed["cases"]["demo"]
    demo_clients.append(dict(firstName="Kemal", lastName="Yurt", email="kemal.yurt@ornek-posta.example", phone="+905321234506",
                             preferredLanguage="tr-TR", preferredChannel="EMAIL", status="ACTIVE", responsible="avukat"))
    demo_cases.append({"caseNumber": "2014/311 E.", "court": "İstanbul 4. Asliye Hukuk Mahkemesi", "caseType": "Tazminat davası",
                       "status": "APPEAL", "openedAt": "2014-09-14T21:00:00.000Z", "responsible": "avukat",
                       "clients": [len(demo_clients) - 1]})
    older = len(demo_cases) - 1
    seed["hearings"] = [
        {"office": "demo", "case": older, "at": "2015-01-15T10:00", "status": "COMPLETED", "title": "Ön inceleme",
         "location": "İstanbul 4. Asliye Hukuk, Kat 3", "notes": "Kış saatinde yapılan duruşma."},
        {"office": "demo", "case": older, "at": "2015-07-15T10:00", "status": "ADJOURNED", "title": "Tanık dinlenmesi",
         "location": "İstanbul 4. Asliye Hukuk, Kat 3", "notes": "Yaz saatinde; tanık gelmediği için ertelendi."},
        {"office": "demo", "case": 0, "daysFromNow": 9, "time": "10:30", "status": "SCHEDULED", "title": "Bilirkişi raporuna itiraz",
         "location": "İzmir 11. Tüketici Mahkemesi, Salon 4", "channels": {"EMAIL": True, "SMS": False, "WHATSAPP": False},
         "edits": [{"daysAgo": 6, "title": "Bilirkişi incelemesi"}, {"daysAgo": 2, "daysFromNow": 9, "time": "10:30"}]},
        {"office": "demo", "case": 1, "daysFromNow": 21, "time": "14:00", "status": "SCHEDULED", "title": "Ön inceleme",
         "location": "Antalya 7. Asliye Ticaret Mahkemesi"},
        {"office": "demo", "case": 3, "daysFromNow": -12, "time": "09:40", "status": "COMPLETED", "title": "Tahkikat",
         "location": "Kocaeli 22. İş Mahkemesi", "notes": "Karar duruşması için ara verildi."},
        {"office": "demo", "case": 3, "daysFromNow": 30, "time": "11:15", "status": "ADJOURNED", "title": "Karar duruşması",
         "location": "Kocaeli 22. İş Mahkemesi", "edits": [{"daysAgo": 3, "status": "ADJOURNED", "daysFromNow": 30, "time": "11:15"}]},
        {"office": "demo", "case": 128, "daysFromNow": 5, "time": "13:30", "status": "CANCELED", "title": "Keşif",
         "location": "Antalya, dava konusu depo", "notes": "Taraflar sulh görüşmesi yaptığı için iptal edildi."},
        {"office": "demo", "case": 129, "daysFromNow": 14, "time": "10:00", "status": "SCHEDULED", "title": "İlk duruşma",
         "location": "İstanbul 9. İş Mahkemesi", "deleted": True},
    ]
    seed["portal"] = {
        "account": {"email": "zehra.ozdemir16@ornek-posta.example"},
        "grants": [
            {"office": "demo", "case": 1, "client": 16, "issuedBy": "sahip", "daysAgo": 20, "shareDocuments": True,
             "messages": [{"daysAgo": 4, "bodyText": "Merhaba,\nDuruşma gününü takvimime ekledim.\nTeşekkür ederim."},
                          {"daysAgo": 1, "bodyText": "İyi günler,\nBilirkişi raporunu okudum; iki sorum var:\n1. Rapor ne zaman kesinleşir?\n2. Bizim itiraz süremiz ne kadar?"}]},
            {"office": "demo", "case": 3, "client": 22, "issuedBy": "yonetici", "daysAgo": 40, "expiredDaysAgo": 3, "shareDocuments": True,
             "messages": [{"daysAgo": 10, "bodyText": "Merhaba,\nBelgeleri indirdim, teşekkürler."}]},
            {"office": "demo", "case": 128, "client": 67, "issuedBy": "yonetici", "daysAgo": 15, "revokedDaysAgo": 2, "shareDocuments": True},
            {"office": "demo", "case": 129, "client": 68, "issuedBy": "kuzey", "daysAgo": 30},
            {"office": "demo", "case": 0, "client": 32, "issuedBy": "sahip", "daysAgo": 25, "formerEmail": "pinar.ozdemir@ornek-posta.example"},
        ],
    }


def hearing_notice_choices(seed):
    """A case shared by two clients who chose different channels: one takes e-mail only, the
    other SMS only, so a hearing notice on that case offers both and leaves WhatsApp off.
    Appended after everything else so that earlier indexes stay."""
    demo_clients = seed["clients"]["demo"]
    demo_clients.append(dict(firstName="Selin", lastName="Aydın", email="selin.aydin@ornek-posta.example", phone="+905321234512",
                             preferredLanguage="tr-TR", preferredChannel="EMAIL", status="ACTIVE", responsible="avukat",
                             notificationChannels={"EMAIL": True, "SMS": False, "WHATSAPP": False}))
    demo_clients.append(dict(firstName="Okan", lastName="Aydın", email="okan.aydin@ornek-posta.example", phone="+905321234513",
                             preferredLanguage="tr-TR", preferredChannel="SMS", status="ACTIVE", responsible="avukat",
                             notificationChannels={"EMAIL": False, "SMS": True, "WHATSAPP": False}))
    seed["cases"]["demo"].append({"caseNumber": "2025/1190 E.", "court": "Ankara 6. Asliye Hukuk Mahkemesi",
                                  "caseType": "Ortaklığın giderilmesi", "status": "ACTIVE", "openedAt": "2025-02-10T21:00:00.000Z",
                                  "responsible": "avukat", "clients": [len(demo_clients) - 2, len(demo_clients) - 1]})
def dashboard_demo(seed):
    """The office's recent past for the overview, the action center and the history. Only counts,
    texts and offsets are given: the service places them on the working days before the seeding
    moment (Istanbul days), so the demo always shows the last 90 days."""
    seed["dashboard"] = {
        "office": "demo",
        "days": 90,
        # Uploads and sent notifications per working day, repeated over the period.
        "uploadsPerWorkingDay": [2, 1, 3, 0, 2, 1, 1, 2, 0, 3, 1, 2, 1],
        "sentPerWorkingDay": [3, 2, 4, 1, 2, 5, 2, 3, 1, 2, 4, 3],
        # Every channel, and some older messages sent before a channel was recorded ("").
        "channels": ["WHATSAPP", "EMAIL", "SMS", "WHATSAPP", "EMAIL", "", "WHATSAPP", "SMS", "EMAIL", "WHATSAPP"],
        "subjects": ["Duruşma hatırlatması", "Dilekçe sunuldu", "Bilirkişi raporu geldi", "Ara karar hakkında bilgi",
                     "Tebligat yapıldı", "Masraf avansı talebi", "Dosya durumu"],
        # Texts of the uploaded documents: the action center's rules give each its priority.
        "documentTexts": [
            {"title": "Dilekçe eki", "text": "Davacı vekilinin sunduğu ek belgeler dosyaya eklenmiştir."},
            {"title": "Tebligat mazbatası", "text": "Dava dilekçesi davalıya tebliğ edilmiştir. Tebligat mazbatası dosyadadır."},
            {"title": "Ara karar", "text": "Mahkemece bilirkişi incelemesi yapılmasına karar verilmiştir."},
            {"title": "Kesinleşme şerhi", "text": "Hüküm taraflara tebliğ edilmiş ve kanun yoluna başvurulmadan kesinleşmiştir."},
            {"title": "Haciz ihbarnamesi", "text": "İİK 89/1 maddesi uyarınca haciz ihbarnamesi gönderilmiştir."},
            {"title": "Bilirkişi raporu", "text": "Bilirkişi raporu dosyaya sunulmuştur. Taraflara iki hafta süre verilmiştir."},
        ],
        # Work still open when the demo starts.
        "openDocuments": [
            {"case": 4, "title": "Taranmış tutanak", "state": "PENDING", "minutesAgo": 5},
            {"case": 6, "title": "Okunamayan tarama", "state": "FAILED", "minutesAgo": 90},
        ],
        # Decisions a manager already recorded on the oldest open case events.
        "decisions": [
            {"decision": "CREATE_TASK", "note": "Müvekkile bilgi verilmeden önce ekler incelenecek.", "hoursAgo": 30},
            {"decision": "RECORD", "note": "Tebliğ tarihi dosya zaman çizelgesine işlendi.", "hoursAgo": 20},
            {"decision": "DISMISS", "note": "Aynı evrak daha önce incelendi; işlem gerekmiyor.", "hoursAgo": 6},
        ],
        "hearingNotice": "Dosyanızın bir sonraki duruşması planlandı. Ayrıntılar için büromuzla iletişime geçebilirsiniz.",
    }


if __name__ == "__main__":
    seed = main()
    uyap_import(seed)
    hearings_and_portal(seed)
    hearing_notice_choices(seed)
    dashboard_demo(seed)
    json.dump(seed, sys.stdout, ensure_ascii=False, indent=1)
    sys.stdout.write("\n")
