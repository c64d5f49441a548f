// The lookup panel's page: draws the application's view model with text nodes only (every text
// is outside input), reports its height and each drawn render, reserves the area where the host
// lays a dictionary document or a web dictionary, and sends the user's requests back by name.
'use strict';

let host = null;
let model = {};
let strings = {};
let view = 'entry'; // 'entry' or the id of a web dictionary link

const $ = (id) => document.getElementById(id);
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const list = (v) => (Array.isArray(v) ? v : []);
const text = (v) => (typeof v === 'string' ? v : '');

function post(message) {
  if (host) host.post(JSON.stringify(message));
}

function send(method, args) {
  post({ type: 'send', method, args: args || {} });
}

function el(tag, className, content) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (content !== undefined) node.textContent = content;
  return node;
}

function button(className, content, title, onClick) {
  const node = el('button', className, content);
  if (title) node.title = title;
  node.addEventListener('click', onClick);
  return node;
}

function colour(argb) {
  if (typeof argb !== 'number' || !Number.isInteger(argb)) return null;
  const a = ((argb >>> 24) & 0xff) / 255;
  return `rgba(${(argb >>> 16) & 0xff}, ${(argb >>> 8) & 0xff}, ${argb & 0xff}, ${a.toFixed(3)})`;
}

function applyAppearance(data) {
  if (!isObject(data)) return;
  const colours = isObject(data.colors) ? data.colors : {};
  const names = {
    surface: '--surface', text: '--text', secondaryText: '--secondary', accent: '--accent',
    accentSoft: '--accent-soft', separator: '--separator', chip: '--chip', badge: '--badge',
    britishSpeaker: '--british',
  };
  for (const [key, property] of Object.entries(names)) {
    const value = colour(colours[key]);
    if (value) document.documentElement.style.setProperty(property, value);
  }
  document.documentElement.style.colorScheme = data.dark === true ? 'dark' : 'light';
  strings = isObject(data.strings) ? data.strings : {};
  $('back').title = text(strings.back);
  $('speak').title = text(strings.speak);
  $('settings').title = text(strings.settings);
  $('close').title = text(strings.close);
}

function phonetics(groups, into) {
  const box = el('div', 'phonetics');
  for (const group of list(groups)) {
    list(group).forEach((row) => {
      if (!isObject(row)) return;
      const item = el('span', 'phonetic');
      if (row.groupLabel) item.append(el('span', 'group-label', text(row.groupLabel)));
      if (row.speakAccent === 'british') item.classList.add('british');
      if (text(row.label)) item.append(el('span', 'label', text(row.label)));
      item.append(el('span', 'ipa', text(row.text)));
      if (row.speakAccent === 'american' || row.speakAccent === 'british') {
        item.append(button('', '\u{1F50A}', text(strings.speak), () => send('speak', { accent: row.speakAccent })));
      }
      box.append(item);
    });
  }
  if (box.childElementCount) into.append(box);
}

function chips(items) {
  const box = el('div', 'chips');
  for (const chip of list(items)) {
    if (!isObject(chip)) continue;
    const node = button('chip' + (chip.emphasized === true ? ' emphasized' : ''), undefined, undefined,
      () => send('related', { word: text(chip.text) }));
    if (text(chip.prefix)) node.append(el('span', 'prefix', text(chip.prefix)));
    node.append(document.createTextNode(text(chip.text)));
    box.append(node);
  }
  return box;
}

function section(data) {
  const box = el('section', 'section');
  box.append(el('h2', '', text(data.title)));
  if (Array.isArray(data.examples)) {
    const items = el('ul', 'examples');
    data.examples.forEach((example, index) => {
      if (!isObject(example)) return;
      const item = el('li');
      item.append(button('', '\u{1F50A}', text(data.speakLabel), () => send('speakExample', { index })));
      const body = el('span', '', text(example.text));
      if (text(example.translation)) body.append(el('span', 'example-tr', text(example.translation)));
      item.append(body);
      items.append(item);
    });
    box.append(items);
  } else if (Array.isArray(data.chips)) {
    box.append(chips(data.chips));
  } else if (Array.isArray(data.phrases)) {
    const items = el('dl', 'phrases');
    for (const phrase of data.phrases) {
      if (!isObject(phrase)) continue;
      items.append(el('dt', '', text(phrase.phrase)));
      if (text(phrase.meaning)) items.append(el('dd', '', text(phrase.meaning)));
    }
    box.append(items);
  } else {
    box.append(el('p', 'note', text(data.text)));
  }
  return box;
}

function drawEntry(body) {
  if (isObject(model.baseForm)) {
    const line = el('p', 'base', text(model.baseForm.label) + ' ');
    line.append(button('', text(model.baseForm.word), undefined, () => send('related', { word: text(model.baseForm.word) })));
    body.append(line);
  }
  phonetics(model.phonetics, body);
  const tags = list(model.tags).filter((t) => typeof t === 'string');
  if (tags.length) {
    const box = el('div', 'tags');
    for (const tag of tags) box.append(el('span', 'tag', tag));
    body.append(box);
  }
  if (isObject(model.mdict)) {
    if (text(model.mdict.missing)) body.append(el('p', 'missing', text(model.mdict.missing)));
    return 'mdict';
  }
  const senses = list(model.senses);
  if (senses.length) {
    const items = el('ul', 'senses');
    for (const sense of senses) {
      if (!isObject(sense)) continue;
      const item = el('li', 'sense');
      if (text(sense.pos)) item.append(el('span', 'pos', text(sense.pos)));
      item.append(el('span', 'def', text(sense.definition)));
      if (text(sense.definitionEn)) item.append(el('span', 'def-en', text(sense.definitionEn)));
      if (text(sense.example)) {
        const example = el('span', 'example', text(sense.example));
        if (text(sense.exampleTranslation)) example.append(el('span', 'example-tr', text(sense.exampleTranslation)));
        item.append(example);
      }
      items.append(item);
    }
    body.append(items);
  } else if (text(model.noDefinition)) {
    body.append(el('p', 'status', text(model.noDefinition)));
  }
  if (text(model.thumb).startsWith('https://')) {
    const image = el('img', 'thumb');
    image.alt = '';
    image.src = model.thumb;
    image.addEventListener('load', reportHeight);
    body.append(image);
  }
  for (const data of list(model.sections)) if (isObject(data)) body.append(section(data));
  if (text(model.attribution)) body.append(el('p', 'attribution', text(model.attribution)));
  return 'none';
}

function drawTabs(links) {
  const tabs = $('tabs');
  tabs.replaceChildren();
  tabs.hidden = links.length === 0 || model.status !== 'entry';
  if (tabs.hidden) return;
  const entryTab = button('tab' + (view === 'entry' ? ' current' : ''), text(model.word), undefined, () => {
    view = 'entry';
    draw();
  });
  tabs.append(entryTab);
  for (const link of links) {
    tabs.append(button('tab' + (view === link.id ? ' current' : ''), text(link.title), undefined, () => {
      view = link.id;
      draw();
    }));
  }
}

// What the host lays over the reserved slot, in the panel's logical pixels.
function reserve(mode, url) {
  const slot = $('content-slot');
  slot.hidden = mode === 'none';
  let rect;
  if (!slot.hidden) {
    const r = slot.getBoundingClientRect();
    rect = { x: r.left, y: r.top, width: r.width, height: r.height };
  }
  post(rect ? { type: 'content', mode, url, rect } : { type: 'content', mode, url: '' });
}

function draw() {
  $('word').textContent = text(model.word);
  $('back').hidden = model.canGoBack !== true;
  $('speak').hidden = !(model.status === 'entry' && model.speak === true);
  const links = list(model.links).filter((l) => isObject(l) && typeof l.url === 'string' && typeof l.id === 'string');
  if (!links.some((l) => l.id === view)) view = 'entry';
  drawTabs(links);
  const body = $('body');
  body.replaceChildren();
  let mode = 'none';
  let url = '';
  if (model.status === 'error' && isObject(model.error)) {
    const box = el('div', 'error');
    box.append(el('p', '', text(model.error.message)));
    const action = text(model.error.action);
    box.append(button('', text(model.error.actionLabel), undefined, () => send('action', { action })));
    body.append(box);
  } else if (model.status === 'entry') {
    if (view === 'entry') {
      mode = drawEntry(body);
    } else {
      mode = 'web';
      url = links.find((l) => l.id === view).url;
    }
  } else {
    body.append(el('div', 'spinner'));
  }
  reserve(mode, url);
  reportHeight();
}

function reportHeight() {
  post({ type: 'height', value: Math.ceil($('card').getBoundingClientRect().height) });
}

function onMessage(textMessage) {
  let message;
  try {
    message = JSON.parse(textMessage);
  } catch (e) {
    return;
  }
  if (!isObject(message)) return;
  if (message.type === 'appearance') {
    applyAppearance(message.data);
    if (isObject(model)) draw();
  } else if (message.type === 'render' && isObject(message.data)) {
    if (message.reset === true) view = 'entry';
    model = message.data;
    draw();
    const seq = message.seq;
    // Two frames: the new state has been painted when the second one starts.
    requestAnimationFrame(() => requestAnimationFrame(() => post({ type: 'rendered', seq })));
  }
}

$('back').addEventListener('click', () => send('back'));
$('speak').addEventListener('click', () => send('speak'));
$('settings').addEventListener('click', () => send('openSettings'));
$('close').addEventListener('click', () => post({ type: 'close' }));
new ResizeObserver(reportHeight).observe($('card'));

new QWebChannel(qt.webChannelTransport, (channel) => {
  host = channel.objects.panel;
  host.message.connect(onMessage);
  post({ type: 'ready' });
});
