// The session list's context menu for one profile and the prompts it leads to: storing the
// password, and confirming a delete.
import { useState } from 'react';
import { backend } from '../client/backend';
import { failureText } from '../client/bridge';
import type { ProfileView } from '../client/types';
import { useShell } from '../state/shell';
import { useToast } from '../state/toast';
import { AskDialog, type Ask } from '../widgets/AskDialog';
import { ContextMenu, type MenuItem } from '../widgets/ContextMenu';
import { fullAddress } from './listModel';

export interface MenuRequest {
  profile: ProfileView;
  x: number;
  y: number;
}

async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    // no clipboard here: nothing to tell
  }
}

function secretAsk(p: ProfileView): Ask {
  return {
    kind: 'prompt',
    title: p.hasSecret ? '修改密码' : '保存密码',
    sub: `${p.name} · 保存后单击会话即可直连`,
    label: fullAddress(p),
    placeholder: p.auth === 'key' ? '输入私钥口令' : '输入登录密码',
    secret: true,
    okLabel: '保存',
    onOk: async (text) => {
      const shell = useShell.getState();
      try {
        const n = Number(await backend.credentialsSet([p.id], text));
        if (n > 0) useToast.getState().show('密码已保存', 'ok');
        else useToast.getState().show('没有写入任何会话', 'warn');
      } catch (err) {
        useToast.getState().show(failureText(err), 'warn');
        return;
      }
      await shell.refreshProfiles();
    },
  };
}

function deleteAsk(p: ProfileView): Ask {
  return {
    kind: 'confirm',
    title: '删除会话',
    sub: p.name,
    body: <div className="sess-del-line mono">{`${p.user || '?'}@${p.host}:${p.port}`}</div>,
    okLabel: '删除',
    danger: true,
    onOk: async () => {
      await backend.profileDelete(p.id).catch(() => undefined);
      await useShell.getState().refreshProfiles();
    },
  };
}

function menuItems(p: ProfileView, ask: (a: Ask) => void): MenuItem[] {
  const shell = useShell.getState();
  return [
    { key: 'open', label: '连接', icon: 'plug', onSelect: () => void shell.connectProfile(p) },
    {
      key: 'secret',
      label: p.hasSecret ? '修改保存的密码' : '保存密码（免密登录）',
      icon: 'key',
      onSelect: () => ask(secretAsk(p)),
    },
    { key: 'edit', label: '编辑会话', icon: 'edit', onSelect: () => shell.openDialog(p) },
    { key: 'copy', label: '复制地址', icon: 'copy', onSelect: () => void copyText(fullAddress(p)) },
    {
      key: 'forget',
      label: '重置主机指纹',
      icon: 'shield',
      onSelect: async () => {
        await backend.hostKeyForget(p.host, p.port).catch(() => undefined);
        await useShell.getState().refreshProfiles();
      },
    },
    { key: 'del', label: '删除会话', icon: 'trash', danger: true, onSelect: () => ask(deleteAsk(p)) },
  ];
}

export function ProfileActions({ menu, onMenuClose }: { menu: MenuRequest | null; onMenuClose(): void }) {
  const [ask, setAsk] = useState<Ask | null>(null);
  return (
    <>
      {menu ? <ContextMenu x={menu.x} y={menu.y} items={menuItems(menu.profile, setAsk)} onClose={onMenuClose} /> : null}
      {ask ? <AskDialog ask={ask} onClose={() => setAsk(null)} /> : null}
    </>
  );
}
