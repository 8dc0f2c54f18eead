// The connect-camera wizard's fourth step: the rules of the chosen workflow, and for unauthorised
// access the people on its lists, kept in the wizard until the camera exists.

import type { Dispatch, SetStateAction } from 'react';
import { WorkflowSettings } from '../editors/WorkflowSettings';
import { PeopleEditor, type PersonEntry } from '../editors/PeopleEditor';
import { FieldLabel } from '../editors/fields';
import { PEOPLE_MAX } from '../rules';
import type { WorkflowId } from '../workflows';

export interface NewPerson {
  key: string;
  name: string;
  image: string;
  list: string;
}

let personKeys = 0;

export function RulesStep({
  workflow,
  config,
  onConfig,
  people,
  onPeople,
}: {
  workflow: WorkflowId;
  config: Record<string, unknown>;
  onConfig: (config: Record<string, unknown>) => void;
  people: NewPerson[];
  onPeople: Dispatch<SetStateAction<NewPerson[]>>;
}) {
  return (
    <div className="flex flex-col gap-6">
      {workflow === 'unauthorized_access' && (
        <div className="flex flex-col gap-2">
          <FieldLabel>Who&apos;s who</FieldLabel>
          <PeopleEditor
            people={people.map<PersonEntry>((p) => ({ key: p.key, name: p.name, list: p.list, photo: p.image }))}
            onAdd={async (rows) => {
              onPeople((list) =>
                [...list, ...rows.map((r) => ({ ...r, key: `new-${++personKeys}` }))].slice(0, PEOPLE_MAX),
              );
              return null;
            }}
            onRemove={(key) => onPeople((list) => list.filter((p) => p.key !== key))}
          />
          <p className="text-xs text-muted">With nobody on an allowed list, anyone in the area is reported.</p>
        </div>
      )}
      <WorkflowSettings workflow={workflow} config={config} onChange={onConfig} />
    </div>
  );
}
