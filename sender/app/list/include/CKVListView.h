#pragma once
// The skinned list: a container control whose rows are stacked from its top, from the first
// visible row on, at most a page of them, with an attached scrollbar that moves the first visible
// row. A click on a row selects it and calls the owner's dispatcher with the list. Whole-list
// operations reach the presentation clients of the rows, to stop presenting or video playback on
// every connected receiver at once.
//
// The list owns its rows (in display order, in its CKVContainer part); the rows' clients and
// the scrollbar are borrowed and outlive the list. A client query may pump messages, so a walk
// over the rows (RefreshLoginItems) can see a click remove rows under it: such rows are detached
// at once and deleted when the walk ends. GUI thread only.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "CKVListRow.h"
#include "SkinLayoutRecord.h"

namespace beamora::sender::ui {

class CKVLoginItem;
class CKVScrollbar;

class CKVListView : public CKVin, public CKVContainer {
 public:
  CKVListView();
  ~CKVListView() override;

  int Draw() override;
  int OnChildNotify(int code, CKVin* child) override;
  int OnChildUpdate(int code, CKVin* source) override;

  // Appends a login row for a receiver (address in network order); client may be null (the row
  // then shows the receiver as not connected and is skipped by the client operations). The list
  // must be created. Returns the row, owned by the list.
  CKVLoginItem* AddLoginItem(QZSClient* client, uint32_t address, const std::wstring& network_name);
  // Appends a row of another kind (its class name says which); the list takes it as it is.
  CKVListRow* AddRow(std::unique_ptr<CKVListRow> row);
  // Logs the clients of the login rows that are not connected out, then deletes every row.
  void DeleteAllRows();
  // Asks every login row's client for its connection.
  void RefreshLoginItems();
  // Connected rows first.
  void SortRows();
  // Empties clients and fills it with the client of every connected login row and every
  // projector row, in row order; returns how many.
  int CollectConnectedClients(std::vector<QZSClient*>& clients) const;
  // Stops the presentation on every ticked projector row whose client is connected and not busy;
  // returns how many stops succeeded.
  int StopPresentationOnChecked();
  // Stops video playback on every connected, idle projector row's client; returns the successes.
  int StopVideoOnAll();
  // Sets video repeat on every connected, idle projector row's client; returns how many.
  int SetVideoRepeatOnAll(bool repeat);
  void DisableAllRows();
  void EnableAllRows();
  // Logs the client out and deletes the first login or projector row it serves (the client
  // stays with its owner). False when client is null or no row has it.
  bool RemoveRowByClient(QZSClient* client);
  // Draws the rows from the first visible one, at most a page of them.
  void DrawVisibleRows();

  // Sets the first visible row of the list and of its scrollbar.
  void SetFirstVisible(int32_t first);
  int RowCount() const { return static_cast<int>(m_children.size()); }
  // Row i, or null when out of range.
  CKVListRow* Row(int i) const;

  uint8_t m_bDrawFree = 1;
  int32_t m_nSelected = 0;
  int32_t m_nFirstVisible = 0;
  CKVScrollbar* m_pScrollbar = nullptr;
  int32_t m_nPageSize = 0;
  int32_t m_nLastDrawnFirst = 0;
  int32_t m_nFillCount = 0;
  // The layout new login rows take (LoginItemLayout unless the creator gives one with buttons).
  std::span<const SkinLayoutRecord> m_rowLayout;

 private:
  // Enables or disables every login and projector row and redraws it.
  void SetAllRowsEnabled(bool enabled);
  // Takes row i out of the list: deleted now, or at the end of the running walk.
  void DropRow(size_t i);
  // Calls the owner's dispatcher for a row click; -1 without a known owner.
  int Dispatch();

  int walk_depth_ = 0;
  std::vector<std::unique_ptr<CKVin>> detached_;
};

}  // namespace beamora::sender::ui
