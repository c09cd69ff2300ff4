// One typed map of the back end's commands: argument object and result of each, generated
// from the contract (contract/commands.json) into contract.gen.ts. Every caller goes through
// `call`, so a misspelt command or argument key fails to compile.
import type { Commands } from './contract.gen';
import { invoke } from './bridge';

export type { Commands };
export type CommandName = keyof Commands;
export type ArgsOf<C extends CommandName> = Commands[C][0];
export type ResultOf<C extends CommandName> = Commands[C][1];

export function call<C extends CommandName>(cmd: C, args: ArgsOf<C>): Promise<ResultOf<C>> {
  return invoke(cmd, args) as Promise<ResultOf<C>>;
}
