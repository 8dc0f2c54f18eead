// What the chat screen shows in its side panel.

import type { ChatState, Moment } from '../chats/types';
import type { SearchFilters } from '../asking/filters';
import type { TargetVideo } from '../asking/targets';
import { ReportComposer, SearchFiltersForm } from '../asking/PanelForms';
import { ClipEditor } from './ClipEditor';
import { ReportViewer } from '../reports/ReportViewer';
import { SheetReportTools } from '../reports/ReportTools';
import { SidePanel } from '../components/SidePanel';

export type PanelItem =
  | { kind: 'filters' }
  | { kind: 'report-options' }
  | { kind: 'clip'; moment: Moment }
  | { kind: 'report'; seq: number };

export function panelKey(item: PanelItem): string {
  if (item.kind === 'report') return `report-${item.seq}`;
  if (item.kind === 'clip') return `clip-${item.moment.videoId}-${item.moment.startSec}-${item.moment.endSec}`;
  return item.kind;
}

export function ChatPanel({
  chatId,
  chat,
  item,
  open,
  onClose,
  videos,
  filters,
  onFilters,
}: {
  chatId: string;
  chat: ChatState;
  item: PanelItem | null;
  open: boolean;
  onClose: () => void;
  videos: TargetVideo[];
  filters: SearchFilters;
  onFilters: (filters: SearchFilters) => void;
}) {
  if (!item) return <SidePanel open={false} onClose={onClose} />;
  const key = panelKey(item);
  if (item.kind === 'filters') {
    return (
      <SidePanel open={open} onClose={onClose} title="Search filters" description="Narrow your next search">
        <SearchFiltersForm
          key={key}
          videos={videos}
          filters={filters}
          apply={(next) => {
            onFilters(next);
            onClose();
          }}
        />
      </SidePanel>
    );
  }
  if (item.kind === 'report-options') {
    return (
      <SidePanel open={open} onClose={onClose} title="Make a report" description="Choose a type and generate it">
        <ReportComposer key={key} chatId={chatId} videos={videos} started={onClose} />
      </SidePanel>
    );
  }
  if (item.kind === 'clip') {
    return (
      <SidePanel open={open} onClose={onClose} title="Export clip" description="Trim a moment and download it">
        <ClipEditor key={key} chatId={chatId} moment={item.moment} done={onClose} />
      </SidePanel>
    );
  }
  const message = chat.messages.find((m) => m.seq === item.seq);
  const report = message?.content.type === 'report' ? message.content : null;
  const typed = chat.stream[item.seq] ?? null;
  return (
    <SidePanel
      open={open}
      onClose={onClose}
      size="lg"
      title={report?.title ?? 'Report'}
      headerActions={report && typed === null ? <SheetReportTools title={report.title} content={report.content} /> : null}
    >
      {report && <ReportViewer key={key} title={report.title} content={report.content} typed={typed} />}
    </SidePanel>
  );
}
