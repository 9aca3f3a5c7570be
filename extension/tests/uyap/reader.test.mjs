// The UYAP page reader in Debian's Chromium, on hand-made portal pages served on the test UYAP origin.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  OTHER_HOST,
  TEST_EXTENSION_ID,
  injectReader,
  launchBrowser,
  startPortal,
} from './harness.mjs';

let portal;
let browser;
let context;
let tab;

before(async () => {
  portal = await startPortal();
  ({ browser, context } = await launchBrowser(portal));
  tab = await context.newPage();
});

after(async () => {
  await browser?.close();
  await portal?.close();
});

// One tab serves every reading: a new document gets a new isolated world and a fresh reader.
let lastReader;
async function read(pathAndQuery, prepare) {
  await tab.goto(portal.url(pathAndQuery));
  const reader = await injectReader(tab);
  lastReader = reader;
  if (prepare) await tab.evaluate(prepare);
  return reader.extract();
}

function fnv1a(text) {
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i += 1) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return `v1_${hash.toString(16).padStart(8, '0')}`;
}

const COURT = 'İstanbul 3. Asliye Hukuk Mahkemesi';

describe('screens read into records', () => {
  test('case list grid: columns by aria-colindex, hidden rows skipped, duplicates reported', async () => {
    const reading = await read('case-list.html');
    assert.equal(reading.ok, true);
    assert.equal(reading.pageKind, 'case-list');
    assert.deepEqual(reading.records, [
      {
        kind: 'case',
        caseNumber: '2023/145',
        courtName: COURT,
        caseType: 'Alacak',
        status: 'Açık',
        openedAt: '2023-02-05T00:00:00+03:00',
        clientHints: ['Ayşe Yılmaz', 'Mehmet Öz'],
      },
      {
        kind: 'case',
        caseNumber: '2015/88',
        courtName: 'Ankara 2. İş Mahkemesi',
        caseType: 'İşçi Alacağı',
        status: 'Kapalı',
        // Turkey was at +02:00 in the winter of 2015: the day must not slip to the 14th.
        openedAt: '2015-01-15T00:00:00+02:00',
      },
    ]);
    assert.deepEqual(reading.warnings, ['DUPLICATE_RECORD_SKIPPED:1']);
    assert.equal(
      reading.layoutFingerprint,
      fnv1a('uyap-semantic-v1.1|case-list|caseNumber,courtName,caseType,status,openedAt,clientHints|unknown'),
    );
  });

  test('parties: a client before its party, identity only with exactly 11 digits', async () => {
    const reading = await read('parties.html');
    assert.equal(reading.pageKind, 'parties');
    assert.deepEqual(reading.records, [
      {
        kind: 'client',
        fullName: 'Ayşe Yılmaz',
        identityNumber: '12345678901',
        email: 'ayse.yilmaz@example.com',
        phone: '0532 111 22 33',
        partyRole: 'Davacı Müvekkil',
      },
      {
        kind: 'party',
        partyType: 'Davacı Müvekkil',
        displayName: 'Ayşe Yılmaz',
        identityNumber: '12345678901',
        email: 'ayse.yilmaz@example.com',
        phone: '0532 111 22 33',
        relatedCaseNumbers: ['2023/145', '2023/146'],
      },
      // ten digits: no identity; not an address: no e-mail; represented by a lawyer: also a client
      {
        kind: 'client',
        fullName: 'Deniz İnşaat A.Ş.',
        partyRole: 'Davalı',
        representedByLawyerName: 'Av. Kemal Demir',
      },
      {
        kind: 'party',
        partyType: 'Davalı',
        displayName: 'Deniz İnşaat A.Ş.',
        representedByLawyerName: 'Av. Kemal Demir',
        relatedCaseNumbers: ['2023/145'],
      },
      { kind: 'party', partyType: 'Tanık', displayName: 'Ali Veli', identityNumber: '98765432109' },
    ]);
  });

  test('hearings: the three date forms, Istanbul offsets of the day, statuses; unreadable dates dropped', async () => {
    const reading = await read('hearings.html');
    assert.equal(reading.pageKind, 'hearings');
    const byCase = Object.fromEntries(reading.records.map((record) => [record.caseNumber, record]));
    assert.deepEqual(byCase['2023/145'], {
      kind: 'hearing',
      caseNumber: '2023/145',
      hearingAt: '2024-03-12T10:30:00+03:00',
      courtName: COURT,
      room: 'Salon 4',
      status: 'ADJOURNED',
    });
    const table = [
      ['2023/146', '2024-03-12T00:00:00+03:00', 'COMPLETED'],
      ['2015/88', '2015-01-15T09:00:00+02:00', 'COMPLETED'],
      ['2015/89', '2015-01-15T00:00:00+02:00', 'CANCELED'],
      ['2024/1', '2024-05-02T09:15:00.000Z', undefined],
    ];
    for (const [caseNumber, hearingAt, status] of table) {
      assert.equal(byCase[caseNumber]?.hearingAt, hearingAt, caseNumber);
      assert.equal(byCase[caseNumber].status, status, caseNumber);
    }
    // "12 Mart 2024" and the impossible 31.02.2024 give no hearing at all
    assert.equal(byCase['2023/147'], undefined);
    assert.equal(byCase['2024/2'], undefined);
    assert.equal(reading.records.length, 5);
  });

  test('case details from definition lists and named fields; form controls are not read', async () => {
    const reading = await read('case-details.html');
    assert.equal(reading.pageKind, 'case-details');
    assert.deepEqual(reading.records, [
      {
        kind: 'case-detail',
        caseNumber: '2023/145',
        courtName: COURT,
        caseType: 'Alacak',
        status: 'Derdest',
        openedAt: '2023-02-05T00:00:00+03:00',
        subject: 'Kira alacağının tahsili',
      },
    ]);
  });

  test('fingerprint is stable across readings and changes with the layout', async () => {
    const first = await read('case-list.html');
    const second = await read('case-list.html');
    assert.equal(first.layoutFingerprint, second.layoutFingerprint);
    assert.match(first.layoutFingerprint, /^v1_[0-9a-f]{8}$/);
    // the same records under a changed column layout
    const moved = await read('case-list.html', () => {
      const header = document.querySelector('[role=columnheader][aria-colindex="6"]');
      header.textContent = 'İlgili Kişi Notu';
    });
    assert.notEqual(moved.layoutFingerprint, first.layoutFingerprint);
    // the data alone does not change it
    const otherData = await read('case-list.html', () => {
      document.querySelector('.dx-data-row [aria-colindex="3"]').textContent = 'Tazminat';
    });
    assert.equal(otherData.layoutFingerprint, first.layoutFingerprint);
  });
});

describe('document tree of the case pop-up', () => {
  test('lazy folders, the pager and the virtualised scroller are all walked to the end', async () => {
    const cases = [
      ['documents.html?folders=3&perFolder=4&docs=2', 14],
      ['documents.html?docs=12&pageSize=5', 12],
      ['documents.html?docs=45&virtual=1', 45],
      ['documents.html?docs=20&limited=1&folders=2&perFolder=5', 30],
    ];
    for (const [url, documents] of cases) {
      const reading = await read(url);
      assert.equal(reading.ok, true, `${url}: ${reading.code}`);
      assert.equal(reading.pageKind, 'documents');
      const [detail, ...rest] = reading.records;
      assert.deepEqual(detail, {
        kind: 'case-detail',
        caseNumber: '2023/145',
        courtName: COURT,
        caseType: 'Alacak',
        status: 'Açık',
      });
      assert.equal(rest.length, documents, url);
      assert.ok(rest.every((record) => record.kind === 'document'));
      const identities = new Set(rest.map((record) => record.externalDocumentId));
      assert.equal(identities.size, documents, `${url}: every document once`);
      const json = reading.records.map((record) => JSON.stringify(record));
      assert.deepEqual(json, [...json].sort(), 'records sorted by their JSON text');
    }
  });

  test('a document row: identity, title with the unit number, and the date of the label', async () => {
    const reading = await read('documents.html?docs=3');
    const record = reading.records.find((r) => r.externalDocumentId?.endsWith('|4002'));
    assert.deepEqual(record, {
      kind: 'document',
      caseNumber: '2023/145',
      title: 'Bilirkişi Raporu 2 - 15/01/2015 · Evrak No: 4002',
      courtName: COURT,
      externalDocumentId: `uyap-ui:2023/145|${COURT}|15/01/2015|4002`,
      documentDate: '2015-01-15T00:00:00+02:00',
    });
    assert.equal(
      reading.layoutFingerprint,
      fnv1a('uyap-semantic-v1.1|documents|caseNumber,title,documentDate,externalDocumentId,courtName|caseNumber,caseType,courtName,status'),
    );
  });

  test('an incomplete walk is never answered as a complete list', async () => {
    // the walk stops as soon as it knows (each step costs 1.5 s on the portal)
    const cases = [
      ['a folder that never settles', 'documents.html?folders=2&busyFolder=1', 'DOCUMENT_LIST_INCOMPLETE', 2],
      ['a pager that repeats its page', 'documents.html?docs=12&pageSize=5&repeat=1', 'DOCUMENT_LIST_INCOMPLETE', 1],
      ['more steps than allowed', 'documents.html?folders=82&perFolder=1&docs=0&lazyMs=1', 'DOCUMENT_LIST_INCOMPLETE', 80],
      ['the pop-up closes during the walk', 'documents.html?folders=1&vanish=1', 'IMPORT_SOURCE_CHANGED', 1],
      ['a document number shown with another label', 'documents.html?docs=12&pageSize=5&conflict=1', 'IMPORT_SOURCE_CHANGED', 1],
    ];
    for (const [name, url, code, steps] of cases) {
      const reading = await read(url);
      assert.equal(await lastReader.pauses(), steps, `${name}: steps taken`);
      assert.equal(reading.ok, false, name);
      assert.equal(reading.code, code, name);
      assert.equal(
        reading.userMessage,
        'Evrak listesinin tamamı doğrulanamadı. UYAP ekranını kontrol edip yeniden okuyun.',
        name,
      );
    }
  });

  test('two next-page buttons or a disabled folder stop the walk', async () => {
    const twoNext = await read('documents.html?docs=12&pageSize=5', () => {
      const extra = document.createElement('div');
      extra.setAttribute('data-norvak-document-next', '');
      extra.textContent = 'İleri';
      document.querySelector('.dx-popup-content').append(extra);
    });
    assert.equal(twoNext.code, 'DOCUMENT_LIST_INCOMPLETE');
    const disabledFolder = await read('documents.html?folders=1', () => {
      document.querySelector('[role=treeitem][aria-expanded]').setAttribute('aria-disabled', 'true');
    });
    assert.equal(disabledFolder.code, 'DOCUMENT_LIST_INCOMPLETE');
  });

  test('a pop-up whose case is not in the list behind it is not read as documents', async () => {
    const reading = await read('documents.html?docs=3', () => {
      document.querySelector('.dx-popup-title').textContent = '2023/999 İstanbul 3. Asliye Hukuk Mahkemesi - Dosya Görüntüle';
    });
    assert.equal(reading.code, 'UNSUPPORTED_LAYOUT');
  });
});

describe('screens that are refused', () => {
  test('each page gives its own code, never a partial reading', async () => {
    const cases = [
      ['sign-in.html', 'LOGIN_OR_CREDENTIAL_PAGE', 'Giriş veya kimlik doğrulama ekranlarından veri alınmaz.'],
      ['one-time-code.html', 'LOGIN_OR_CREDENTIAL_PAGE'],
      ['avukat/Giris/case-list.html', 'LOGIN_OR_CREDENTIAL_PAGE'],
      ['session-expired.html', 'MISSING_SESSION', 'UYAP oturumu bulunamadı. Girişi UYAP üzerinde tamamlayıp yeniden deneyin.'],
      ['session-hint.html', 'MISSING_SESSION'],
      ['security-blocked.html', 'UYAP_SECURITY_BLOCKED'],
      ['two-grids.html', 'AMBIGUOUS_LAYOUT', 'Ekran türü güvenli biçimde belirlenemedi.'],
      ['unknown.html', 'UNSUPPORTED_LAYOUT', 'Bu UYAP ekran düzeni henüz desteklenmiyor.'],
      ['frame.html', 'UNSUPPORTED_LAYOUT'],
      ['documents.html?docs=601', 'PAYLOAD_LIMIT_EXCEEDED', 'Görünür evrak satırı sınırı aşıldı. Eksik liste tamamlanmış sayılmaz.'],
    ];
    for (const [url, code, message] of cases) {
      const reading = await read(url);
      assert.equal(reading.ok, false, url);
      assert.equal(reading.code, code, url);
      assert.equal(reading.adapterVersion, 'uyap-semantic-v1.1');
      if (message) assert.equal(reading.userMessage, message, url);
      assert.equal(reading.records, undefined);
    }
  });

  test('a page-kind hint settles two qualifying grids', async () => {
    const reading = await read('two-grids.html', () => {
      document.body.setAttribute('data-norvak-uyap-page', 'parties');
    });
    assert.equal(reading.pageKind, 'parties');
    assert.deepEqual(reading.records, [{ kind: 'party', partyType: 'Davacı', displayName: 'Ayşe Yılmaz' }]);
  });

  test('hidden elements are not read', async () => {
    const visibleOnly = await read('hidden.html');
    assert.equal(visibleOnly.pageKind, 'case-list', 'hidden party grids make no second candidate');
    assert.equal(visibleOnly.records.length, 1);
    const allHidden = await read('hidden.html', () => {
      document.querySelector('.dx-datagrid').style.visibility = 'hidden';
    });
    assert.equal(allHidden.code, 'UNSUPPORTED_LAYOUT');
  });

  test('a grid of more than 600 rows is refused', async () => {
    const reading = await read('case-list.html', () => {
      const grid = document.querySelector('.dx-datagrid');
      for (let i = 0; i < 601; i += 1) {
        const row = document.createElement('div');
        row.className = 'dx-data-row';
        row.innerHTML = `<div aria-colindex="1">2024/${i}</div><div aria-colindex="2">Mahkeme</div><div aria-colindex="3">Alacak</div>`;
        grid.append(row);
      }
    });
    assert.equal(reading.code, 'PAYLOAD_LIMIT_EXCEEDED');
  });

  test('inside a frame the reader refuses; on another origin too', async () => {
    const page = tab;
    {
      await page.goto(portal.url('frame.html'));
      const frame = page.frames().find((f) => f !== page.mainFrame());
      await frame.waitForSelector('.dx-datagrid');
      const inFrame = await injectReader(page, frame);
      assert.equal((await inFrame.extract()).code, 'FRAME_NOT_ALLOWED');
      await page.goto(`https://${OTHER_HOST}/case-list.html`);
      const elsewhere = await injectReader(page);
      const reading = await elsewhere.extract();
      assert.equal(reading.code, 'NOT_UYAP_ORIGIN');
      assert.equal(reading.userMessage, 'Aktarım yalnız UYAP Avukat Portalı üzerinde çalışır.');
    }
  });
});

describe('the reader message', () => {
  test('answers only this extension with a well-formed message; injected twice it answers once', async () => {
    await tab.goto(portal.url('case-list.html'));
    const reader = await injectReader(tab);
    {
      const good = { type: 'CONTENT_EXTRACT', requestId: 'scan_request_0001', protocolVersion: 1 };
      const refused = [
        [good, { id: 'another-extension' }],
        [good, { id: TEST_EXTENSION_ID, tab: { id: 3 } }],
        [{ ...good, extra: true }, undefined],
        [{ ...good, requestId: 'short' }, undefined],
        [{ ...good, requestId: 'has space in it' }, undefined],
        [{ ...good, protocolVersion: 2 }, undefined],
        [{ ...good, type: 'CONTENT_READ' }, undefined],
        [null, undefined],
      ];
      for (const [message, sender] of refused) {
        assert.equal(await reader.send(message, sender), 'NO_ANSWER', JSON.stringify([message, sender]));
      }
      await reader.inject();
      assert.equal(await reader.listenerCount(), 1);
      assert.equal((await reader.send(good)).ok, true);
    }
  });

  test('a page element named like the load flag does not silence the reader', async () => {
    const page = tab;
    {
      await page.goto(portal.url('case-list.html'));
      await page.evaluate(() => {
        const decoy = document.createElement('div');
        decoy.id = '__NORVAK_UYAP_BRIDGE_CONTENT_LOADED__';
        document.body.append(decoy);
      });
      const reader = await injectReader(page);
      assert.equal(await reader.listenerCount(), 1);
    }
  });
});
