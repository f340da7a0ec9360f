#!/usr/bin/env node
// Reads a PST file with pst-extractor and prints, as one JSON document, every
// folder and every item it finds: texts as the reader gives them, times in
// milliseconds since 1970, attachment bytes in base64. The reader tests
// compare it with what they wrote. Exits 1 with the reader's error when the
// file cannot be read.
'use strict';

const Long = require('long');
const { PSTFile, PSTRecipient } = require('pst-extractor');
const { PSTNodeInputStream } = require('pst-extractor/dist/PSTNodeInputStream.class');
const { PSTTable7C } = require('pst-extractor/dist/PSTTable7C.class');

function text(value) {
  return typeof value === 'string' ? value : '';
}

function time(value) {
  return value instanceof Date && !Number.isNaN(value.getTime()) ? value.getTime() : null;
}

// The whole content of an attachment, read in chunks.
function attachmentBytes(attachment) {
  const stream = attachment.fileInputStream;
  if (!stream) return Buffer.alloc(0);
  const chunks = [];
  const chunk = Buffer.alloc(65536);
  for (;;) {
    const count = stream.readBlock(chunk);
    if (count <= 0) break;
    chunks.push(Buffer.from(chunk.subarray(0, count)));
  }
  return Buffer.concat(chunks);
}

// NID of a message's recipient table among its subnodes.
const RECIPIENT_TABLE = 0x692;

// The rows of the message's recipient table, read once. The reader's own
// getRecipient(i) reads the whole table again on every call, which for a
// mail of thousands of recipients takes hours; this builds the same table
// from the same descriptors, as the reader does, and keeps its rows.
function recipientRows(pst, item) {
  const node = pst.getDescriptorIndexNode(item.descriptorNodeId);
  const local = node.localDescriptorsOffsetIndexIdentifier;
  if (local.isZero()) return [];
  const table = pst.getPSTDescriptorItems(local).get(RECIPIENT_TABLE);
  if (!table) return [];
  const below =
    table.subNodeOffsetIndexIdentifier > 0
      ? pst.getPSTDescriptorItems(Long.fromNumber(table.subNodeOffsetIndexIdentifier))
      : new Map();
  return new PSTTable7C(new PSTNodeInputStream(pst, table), below).getItems();
}

function recipients(pst, item) {
  const out = [];
  const count = item.numberOfRecipients;
  if (count === 0) return out;
  const rows = recipientRows(pst, item);
  for (let i = 0; i < count; i++) {
    if (i >= rows.length) throw new Error(`recipient ${i} of ${count} is not in the table`);
    const r = new PSTRecipient(pst, rows[i]);
    out.push({
      name: text(r.displayName),
      address: text(r.emailAddress),
      type: r.recipientType,
    });
  }
  return out;
}

function attachments(item) {
  const out = [];
  for (let i = 0; i < item.numberOfAttachments; i++) {
    const a = item.getAttachment(i);
    out.push({
      name: text(a.longFilename) || text(a.filename),
      data: attachmentBytes(a).toString('base64'),
    });
  }
  return out;
}

function describe(pst, item, folderPath) {
  const out = {
    folder: folderPath,
    messageClass: text(item.messageClass),
    subject: text(item.subject),
    body: text(item.body),
    bodyHTML: text(item.bodyHTML),
    senderName: text(item.senderName),
    senderAddress: text(item.senderEmailAddress),
    submitTime: time(item.clientSubmitTime),
    deliveryTime: time(item.messageDeliveryTime),
    recipients: recipients(pst, item),
    attachments: attachments(item),
  };
  if (out.messageClass.startsWith('IPM.Appointment')) {
    out.event = {
      start: time(item.startTime),
      end: time(item.endTime),
      location: text(item.location),
      allDay: Boolean(item.subType),
      busyStatus: item.busyStatus,
      recurring: Boolean(item.isRecurring),
      recurrencePattern: text(item.recurrencePattern),
    };
  }
  return out;
}

function walk(pst, folder, path, dump) {
  if (folder.hasSubfolders) {
    for (const child of folder.getSubFolders()) {
      const childPath = path.concat([text(child.displayName)]);
      dump.folders.push({
        path: childPath,
        containerClass: text(child.containerClass),
        contentCount: child.contentCount,
      });
      walk(pst, child, childPath, dump);
    }
  }
  if (folder.contentCount > 0) {
    for (let item = folder.getNextChild(); item != null; item = folder.getNextChild()) {
      dump.items.push(describe(pst, item, path));
    }
  }
}

function main() {
  const file = process.argv[2];
  if (!file) {
    process.stderr.write('usage: dump.js FILE.pst\n');
    return 2;
  }
  const pst = new PSTFile(file);
  const dump = { store: text(pst.getMessageStore().displayName), folders: [], items: [] };
  walk(pst, pst.getRootFolder(), [], dump);
  pst.close();
  process.stdout.write(JSON.stringify(dump));
  return 0;
}

try {
  process.exitCode = main();
} catch (error) {
  process.stderr.write(`pst-extractor: ${error && error.stack ? error.stack : error}\n`);
  process.exitCode = 1;
}
