// The source-grouping component: lists the connected arrays and the known array groups of the
// engine's source discovery, lets the user put selected arrays into one group, and closes.
(function () {
  'use strict';

  var DISCOVERY = 'com.brellix.SourceDiscovery';
  var setup = { arrayConnections: [], arrayGroups: [] };

  function text(value) { return value === undefined || value === null ? '' : String(value); }

  function nameOf(connection) {
    return text(connection.ArraySerial || connection.Name || connection.UniqueIdentifier || 'array');
  }

  function show(status) { document.getElementById('status').textContent = status; }

  function render() {
    var arrays = document.getElementById('arrays');
    arrays.textContent = '';
    (setup.arrayConnections || []).forEach(function (connection, index) {
      var item = document.createElement('li');
      var box = document.createElement('input');
      box.type = 'checkbox';
      box.dataset.index = String(index);
      item.appendChild(box);
      item.appendChild(document.createTextNode(' ' + nameOf(connection)));
      arrays.appendChild(item);
    });
    var groups = document.getElementById('groups');
    groups.textContent = '';
    (setup.arrayGroups || []).forEach(function (group) {
      var item = document.createElement('li');
      item.textContent = text(group.name || group.Name || 'group') + ' (' + ((group.arrays || []).length) + ' arrays)';
      groups.appendChild(item);
    });
  }

  function answer(uri, reply) {
    if (/Response$/.test(uri)) {
      setup = reply || setup;
      show('');
      render();
    } else {
      show('The engine refused: ' + (reply && (reply.exception || reply.command || reply.reason) || uri));
    }
  }

  function refresh() { zqBridge.send(DISCOVERY + '.ListSourceSetup', {}, answer); }

  function groupSelected() {
    var chosen = [];
    document.querySelectorAll('#arrays input:checked').forEach(function (box) {
      chosen.push(setup.arrayConnections[Number(box.dataset.index)]);
    });
    if (chosen.length < 2) {
      show('Choose at least two arrays.');
      return;
    }
    var groups = (setup.arrayGroups || []).slice();
    groups.push({ name: 'Group ' + (groups.length + 1), arrays: chosen.map(function (connection) {
      return { serial: nameOf(connection) };
    }) });
    zqBridge.send(DISCOVERY + '.StoreKnownArrayGroups', { arrayGroups: groups }, answer);
  }

  zqBridge.onSession = function (uri, reply) {
    if (!/StartSessionResponse$/.test(uri)) {
      show('No session: ' + (reply && reply.reason || uri));
      return;
    }
    document.title = 'Source Grouping - ' + text(reply.productName);
    refresh();
  };

  window.addEventListener('DOMContentLoaded', function () {
    if (window.zqNativeDarkModeEnabled) document.body.classList.add('dark');
    document.getElementById('refresh').addEventListener('click', refresh);
    document.getElementById('group').addEventListener('click', groupSelected);
    document.getElementById('done').addEventListener('click', function () { zqBridge.close(); });
  });
})();
