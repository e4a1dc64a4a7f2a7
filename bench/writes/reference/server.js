// A plain Node.js service that does what the server's event command does for a new failure
// ("/x/ev_command" with q0 0 and q11 0): the event's insert returning its key, its EAN-13 barcode
// and its history entry, in one transaction, on a pool of 8 attachments. A measuring stick for
// bench/writes/run.sh, not part of the product.
//
//   node server.js PORT DATABASE      DATABASE as "host:/path/ZENTAVO.FDB"; ZEN_FB_PASSWORD
'use strict';
const Fastify = require('fastify');
const Firebird = require('node-firebird');

const [port, database] = process.argv.slice(2);
const colon = database.indexOf(':');
const pool = Firebird.pool(8, {
  host: database.slice(0, colon),
  port: 3050,
  database: database.slice(colon + 1),
  user: process.env.ZEN_FB_USER || 'SYSDBA',
  password: process.env.ZEN_FB_PASSWORD || '',
  lowercase_keys: true,
  encoding: 'UTF8',
});

const INSERT = `Insert into EV ( M,TIMEA,TIMEB,TIMEE,ID_M,ID_PW,ID_PO,GORDER,FILE_ID,ID_T,ID_OP,MODE,OK,BW,MB,NAME,TXT1,TXT2,TXT3,
HWAIT,HWORK,HDOWN,HSUSP,KOSZT,CCOUNT,CCOUNTM,KATEGORIA,STATE,A_TYP,E_TYP,A_KOD,A_WAGA,P_PODMIOT,P_STATUS,P_CM,P_COUNT,P_IDI,P_IDW,P_PRIOR,P_WZ,FZ,FZ_ID,FZ_NAME,EX,EX_TIME,EX_IDP,EX_NAME,EX_PP,EX_G,EX_PW,EX_PR,
FP, FP_Time, FP_NAME, FP_IDP)
Values ( 0,?,?,?,?,?,?,?,0,0,0,?,?,0,1,?,?,'','',0,0,0,0,0,0,0,0,?,0,0,0,0,0,0,0,0,0,0,0,0,0,0,'',0,?,0,'','',0,0,0,0,?,'',0)
returning id`;
const BARCODE = 'UPDATE EV set barcode= ? WHERE id = ?';
const LOG = 'Insert into EV_LOG ( id_ev,czas,id_user,typ, name,prx ) Values ( ?,?,?,?,?,?)';
const FAILURE_STATES = ['Zgłoszono', 'Oczekiwanie na dostęp', 'Diagnostyka / Naprawa', 'Zawieszone',
  'Oczekiwanie na części', 'Oczekiwanie na serwis', 'Oczekiwanie na testy', 'Testy', 'Zakończono'];

function ean13(key) {
  const digits = '20' + String(key).padStart(10, '0');
  let sum = 0;
  for (let i = 0; i < 12; i++) sum += Number(digits[i]) * (i % 2 ? 3 : 1);
  return digits + ((10 - (sum % 10)) % 10);
}

const two = (n) => String(n).padStart(2, '0');
function dateTimeText(d) {
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

const query = (tr, sql, params) => new Promise((resolve, reject) =>
  tr.query(sql, params, (err, result) => (err ? reject(err) : resolve(result))));

function newFailure(a) {
  return new Promise((resolve, reject) => {
    pool.get((err, db) => {
      if (err) return reject(err);
      db.transaction(Firebird.ISOLATION_READ_COMMITTED, async (err, tr) => {
        if (err) { db.detach(); return reject(err); }
        try {
          const now = new Date();
          const unset = new Date(1899, 11, 30);  // the zero time the server writes for a time not set
          const state = a.q12 | 0;
          const user = a.q10 | 0;
          const row = await query(tr, INSERT, [now, state > 0 ? now : unset, state === 8 ? now : unset,
            a.q17 | 0, user, user, state === 8 ? 40 : 5, a.q11 | 0, state === 8 ? 1 : 0,
            String(a.q20 || ''), String(a.q21 || ''), state, unset, unset]);
          const key = Array.isArray(row) ? row[0].id : row.id;
          await query(tr, BARCODE, [ean13(key), key]);
          await query(tr, LOG, [key, now, user, 0,
            `ST: ${FAILURE_STATES[state] || ''}\rTA:${dateTimeText(now)}`, 'M[+]']);
          tr.commit((err) => { db.detach(); err ? reject(err) : resolve(); });
        } catch (e) {
          tr.rollback(() => { db.detach(); reject(e); });
        }
      });
    });
  });
}

const app = Fastify();
app.get('/x/ev_command', async (request, reply) => {
  const raw = decodeURIComponent(request.raw.url.slice(request.raw.url.indexOf('?') + 1));
  let args;
  try { args = JSON.parse(raw); } catch { return reply.code(400).send(''); }
  try {
    await newFailure(args);
  } catch (e) {
    return reply.code(500).send(String(e.message || e));
  }
  reply.type('text/html; charset=utf-8').send('{ok:200}');
});
app.listen({ port: Number(port), host: '127.0.0.1' }).catch((e) => { console.error(e); process.exit(1); });
